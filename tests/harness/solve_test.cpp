// The levels are solved by patching the executable, so the tests solve
// them as a player would: copy the built file, patch the copy at points
// found by reading it (symbol table and disassembly), run it, and expect
// the success message for the expected value and the failure message for a
// wrong one.  A macOS level's patched check runs through the loader
// instead, and must then accept and reject the same.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "objdump.h"
#include "format/codesign.h"
#include "options.h"
#include "run.h"
#include "scratch.h"
#include "number.h"

namespace {

struct Patch {
	const Insn *insn;	// replaced, with what follows it if need be
	Bytes bytes;
	std::string text;	// the instructions replaced, as objdump prints them
	// How far from it a run of bytes holds on another release's build.
	std::size_t stable = 0;
};

// A copy of the level under test with the patches applied, in a folder of
// its own under the level's own file name; both go with it, whether the
// test passed or not.
struct Copy {
	explicit Copy(const std::vector<Patch> &patches);
	~Copy()
	{
		std::remove(path.c_str());
		rmdir(dir.c_str());
	}
	std::string dir, path;
};

std::string
hex_bytes(const std::string &b)
{
	std::string s;
	char two[3];
	for (char c : b) {
		std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
		s += two;
	}
	return s;
}

// How often `run` stands in `file`, at any byte, overlaps counted; and
// how many of those begin before `before`.
std::size_t
occurrences(const std::string &file, const std::string &run,
    std::size_t before = std::string::npos)
{
	std::size_t n = 0;
	for (std::size_t at = file.find(run); at != std::string::npos && at < before;
	    at = file.find(run, at + 1))
		n++;
	return n;
}

// How a player finds the bytes at `off` in a hex editor: the nth of
// `of` occurrences of them, and the shortest run from `off` on, of at most
// 32 bytes and no more than `stable`, that stands in the file once ("" if
// none does).
struct Finding {
	std::size_t nth, of;
	std::string once;
};

Finding
finding(const std::string &file, std::size_t off, std::size_t size, std::size_t stable)
{
	Finding f{occurrences(file, file.substr(off, size), off) + 1,
	    occurrences(file, file.substr(off, size)), ""};
	for (std::size_t n = size; n <= 32 && n <= stable && off + n <= file.size(); n++)
		if (occurrences(file, file.substr(off, n)) == 1) {
			f.once = file.substr(off, n);
			break;
		}
	return f;
}

// A patched instruction, as docs/SOLUTIONS.md's rows are made from, tab
// between fields: level, patch, format, processor, file offset, bytes
// before and after, the instructions replaced, and how to find them (the
// nth of how many, and the run from them that occurs once).
std::string
record(const std::string &file, std::uint64_t offset, const Patch &patch)
{
	const Image &im = under_test().image;
	std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
	std::string at = hex(offset);
	std::string from = file.substr(offset, patch.bytes.size());
	Finding f = finding(file, offset, from.size(), patch.stable);
	std::string fields[] = {level_under_test().name, test.substr(test.rfind('/') + 1),
	    format_name(im.format), machine_name(im.machine), at, hex_bytes(from),
	    hex_bytes(std::string(patch.bytes.begin(), patch.bytes.end())), patch.text,
	    std::to_string(f.nth), std::to_string(f.of), hex_bytes(f.once)};
	std::string line;
	for (const std::string &field : fields)
		line += (line.empty() ? "" : "\t") + field;
	return line;
}

Copy::Copy(const std::vector<Patch> &patches)
{
	std::string exe = options().exe;
	std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
	std::replace(test.begin(), test.end(), '/', '_');
	dir = scratch("solve_" + test);
	path = dir + exe.substr(exe.rfind('/'));
	std::string bytes = under_test().bytes;
	const std::string &shipped = under_test().bytes;
	std::ofstream found;
	if (!options().found.empty())
		found.open(options().found, std::ios::app);

	for (const Patch &patch : patches) {
		const Insn *insn = patch.insn;
		const Bytes &with = patch.bytes;
		EXPECT_GE(with.size(), insn->bytes.size());
		std::uint64_t off = file_offset(under_test().image, insn->addr);
		EXPECT_EQ(bytes.substr(off, insn->bytes.size()),
		    std::string(insn->bytes.begin(), insn->bytes.end()));
		std::printf("patched at %#llx (file offset %#llx):",
		    static_cast<unsigned long long>(insn->addr),
		    static_cast<unsigned long long>(off));
		for (std::size_t k = 0; k < with.size(); k++)
			std::printf(" %02x", static_cast<unsigned char>(bytes.at(off + k)));
		if (found.is_open())
			found << record(shipped, off, patch) << "\n";
		bytes.replace(off, with.size(), std::string(with.begin(), with.end()));
		std::printf(" (%s %s) ->", insn->mnemonic.c_str(), insn->operands.c_str());
		for (std::uint8_t b : with)
			std::printf(" %02x", b);
		std::printf("\n");
	}
	if (mkdir(dir.c_str(), 0700) != 0)
		throw SystemFailure("cannot make " + dir + ": " + std::strerror(errno));
	write_new_file(path, bytes, true);
	// <level>.<test><suffix>: zorbel_level_4.PatchedAcceptsItsValue_x.wasm
	if (!options().keep_patched.empty()) {
		std::string name = exe.substr(exe.rfind('/') + 1);
		auto dot = name.rfind('.');
		std::string suffix = dot == std::string::npos ? "" : name.substr(dot);
		mkdir(options().keep_patched.c_str(), 0755);
		write_file(options().keep_patched + "/" + name.substr(0, dot) + "." + test +
		    suffix, bytes, true);
	}
}

// The verdict of the patched check, run by the loader of its processor.
int
loaded_verdict(const std::string &exe, const std::string &candidate)
{
	std::vector<std::string> c = options().loader;
	c.push_back("--file=" + exe);
	c.push_back("--call=" + candidate);
	Outcome o = run(c);
	EXPECT_EQ(o.status, 0) << o.err;
	return o.out.empty() ? -1 : static_cast<int>(signed_number(o.out));
}

// The level patched so: it accepts the value, and rejects it with its last
// byte changed, or takes that too where the patch accepts any candidate.
void
expect_solved(const std::vector<Patch> &patches, const std::string &value,
    bool any_candidate)
{
	Copy copy(patches);
	const std::string &exe = copy.path;
	std::string wrong = value;
	wrong.back() ^= 0x01;

	if (!options().loader.empty()) {
		EXPECT_EQ(loaded_verdict(exe, value), 1);
		EXPECT_EQ(loaded_verdict(exe, wrong), any_candidate ? 1 : 0);
		// What a player on Apple Silicon has to mend: codesign -f -s -.
		std::string bytes = read_file(exe);
		MachO slice = macho(bytes, options().arch);
		if (slice.signature_size != 0) {
			Signature sig = check_signature(bytes, slice);
			EXPECT_FALSE(sig.mismatched.empty()) << "the patch left the signature whole";
			for (std::size_t p : sig.mismatched)
				std::printf("signature broken at page %zu of %zu\n", p, sig.pages);
		}
		return;
	}
	Outcome yes = run(command(exe, {value}));
	EXPECT_EQ(yes.out, as_written(success));
	EXPECT_EQ(yes.err, "");
	EXPECT_EQ(yes.status, 0);

	Outcome no = run(command(exe, {wrong}));
	EXPECT_EQ(no.out, as_written(any_candidate ? success : failure));
	EXPECT_EQ(no.status, any_candidate ? 0 : 1);
}

// How many bytes from the instruction at `addr` on another compiler keeps
// for the same code: the instructions after it while the ISA keeps them
// whole, and the kept bytes of the first it does not.
std::size_t
stable_from(const Check &check, std::uint64_t addr)
{
	std::size_t n = 0;
	bool from = false;
	for (const Insn &in : check.listing) {
		from = from || in.addr == addr;
		if (!from)
			continue;
		std::size_t kept = check.isa->stable_bytes(in);
		n += kept;
		if (kept < in.bytes.size())
			break;
	}
	return n;
}

std::vector<Patch> patches_of(const PatchDeclaration &d, const Check &check);

// The instructions one declared patch changes, and their new bytes.
std::vector<Patch>
patches_for(const PatchDeclaration &d, const Check &check)
{
	std::vector<Patch> patches = patches_of(d, check);
	for (Patch &p : patches)
		p.stable = stable_from(check, p.insn->addr);
	return patches;
}

std::vector<Patch>
patches_of(const PatchDeclaration &d, const Check &check)
{
	const auto &[isa, insns, cmps, listing] = check;
	std::vector<Patch> patches;
	// At the entry: as many whole instructions as the new code needs,
	// the rest of the last of them filled.
	if (d.kind == PatchKind::returning_at_entry) {
		Bytes b = isa->returning_at_entry(d.value);
		EXPECT_FALSE(b.empty()) << "no returning " << d.value << " at entry here";
		std::size_t replaced = 0;
		std::string text;
		for (std::size_t i = 0; i < listing.size() && replaced < b.size(); i++) {
			replaced += listing[i].bytes.size();
			text += (text.empty() ? "" : "; ") + listing[i].text;
		}
		Bytes nop = isa->nop();
		while (!b.empty() && b.size() < replaced)
			b.insert(b.end(), nop.begin(), nop.end());
		EXPECT_EQ(b.size(), replaced) << "the entry's instructions do not fit";
		if (!b.empty() && b.size() == replaced)
			patches.push_back({&listing[0], b, text});
		return patches;
	}
	if (d.kind == PatchKind::returning) {
		std::size_t at = accepting_path(check);
		EXPECT_LT(at, insns.size()) << "no accepting path";
		if (at >= insns.size())
			return {};
		const Insn &ret = insns[at];
		Bytes b = isa->returning(ret, at + 1 < insns.size() ? &insns[at + 1] : nullptr,
		    d.value);
		EXPECT_FALSE(b.empty()) << ret.mnemonic << " " << ret.operands;
		std::string text = ret.text;
		if (b.size() > ret.bytes.size() && at + 1 < insns.size())
			text += "; " + insns[at + 1].text;
		patches.push_back({&ret, b, text});
		return patches;
	}
	EXPECT_LT(d.last, cmps.size());
	for (std::size_t p = d.first; p <= d.last && p < cmps.size(); p++) {
		Bytes b;
		const Insn *in = &insns[cmps[p].index];
		if (d.kind == PatchKind::comparing_with_sign_extended) {
			b = isa->comparing_with(*in, static_cast<signed char>(cmps[p].imm));
		} else {
			EXPECT_TRUE(cmps[p].sign_extended) << "position " << p;
			in = &insns[cmps[p].widening];
			b = isa->zero_extending(*in);
		}
		EXPECT_FALSE(b.empty()) << "position " << p << ": " << in->mnemonic << " "
		    << in->operands;
		patches.push_back({in, b, in->text});
	}
	return patches;
}

class LevelSolve : public testing::TestWithParam<PatchDeclaration> {};

// Each intended patch alone makes the level accept its value.
TEST_P(LevelSolve, PatchedAcceptsItsValue)
{
	Check check = read_check(options().objdump, under_test());
	const PatchDeclaration &d = GetParam();
	// A patch at the entry reads nothing of the check's shape.
	if (d.kind != PatchKind::returning_at_entry) {
		ASSERT_EQ(check.cmps.size(), level_under_test().compares.size());
	}
	std::vector<Patch> patches = patches_for(d, check);
	if (HasFailure())
		return;

	expect_solved(patches, level_under_test().value,
	    d.kind == PatchKind::returning_at_entry);
}

std::vector<PatchDeclaration>
declared_patches()
{
	std::vector<Level> under_test = levels_under_test();
	return under_test.empty() ? std::vector<PatchDeclaration>{} : under_test[0].patches;
}

INSTANTIATE_TEST_SUITE_P(Patches, LevelSolve, testing::ValuesIn(declared_patches()),
    [](const testing::TestParamInfo<PatchDeclaration> &info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LevelSolve);

}
