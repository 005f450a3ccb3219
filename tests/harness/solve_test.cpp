// The levels are solved by patching the executable, so the tests solve
// them as a player would: copy the built file, patch the copy at points
// found by reading it (symbol table and disassembly), run it, and expect
// the success message for the expected value and the failure message for a
// wrong one.  A macOS level's patched check runs through the loader
// instead, and must then accept and reject the same.

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "objdump.h"
#include "format/codesign.h"
#include "options.h"
#include "run.h"

namespace {

struct Patch {
	const Insn *insn;	// replaced, with what follows it if need be
	Bytes bytes;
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

// "zorbel_level_4 final_return_made_nonzero ELF x86_64 0x1731 B800000000
// B801000000": a patched instruction, as docs/SOLUTIONS.md is read against.
std::string
record(std::uint64_t offset, const std::string &from, const Bytes &to)
{
	const Image &im = image(options().exe);
	std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
	char at[32];
	std::snprintf(at, sizeof at, "%#llx", static_cast<unsigned long long>(offset));
	return level_under_test().name + " " + test.substr(test.rfind('/') + 1) + " " +
	    format_name(im.format) + " " + machine_name(im.machine) + " " + at + " " +
	    hex_bytes(from) +
	    " " + hex_bytes(std::string(to.begin(), to.end()));
}

Copy::Copy(const std::vector<Patch> &patches)
{
	std::string exe = options().exe;
	std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
	std::replace(test.begin(), test.end(), '/', '_');
	dir = testing::TempDir() + "zorbel_solve_" + std::to_string(getpid()) + "_" + test;
	path = dir + exe.substr(exe.rfind('/'));
	std::string bytes = read_file(exe);
	std::ofstream found;
	if (!options().found.empty())
		found.open(options().found, std::ios::app);

	for (const auto &[insn, with] : patches) {
		EXPECT_GE(with.size(), insn->bytes.size());
		std::uint64_t off = file_offset(exe, insn->addr);
		EXPECT_EQ(bytes.substr(off, insn->bytes.size()),
		    std::string(insn->bytes.begin(), insn->bytes.end()));
		std::printf("patched at %#llx (file offset %#llx):",
		    static_cast<unsigned long long>(insn->addr),
		    static_cast<unsigned long long>(off));
		for (std::size_t k = 0; k < with.size(); k++)
			std::printf(" %02x", static_cast<unsigned char>(bytes.at(off + k)));
		if (found.is_open())
			found << record(off, bytes.substr(off, with.size()), with) << "\n";
		bytes.replace(off, with.size(), std::string(with.begin(), with.end()));
		std::printf(" (%s %s) ->", insn->mnemonic.c_str(), insn->operands.c_str());
		for (std::uint8_t b : with)
			std::printf(" %02x", b);
		std::printf("\n");
	}
	mkdir(dir.c_str(), 0755);
	write_file(path, bytes, true);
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
	return std::stoi(o.out.empty() ? "-1" : o.out);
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

// The instructions one declared patch changes, and their new bytes.
std::vector<Patch>
patches_for(const PatchDeclaration &d, const Check &check)
{
	const auto &[isa, insns, cmps, listing] = check;
	std::vector<Patch> patches;
	// At the entry: as many whole instructions as the new code needs,
	// the rest of the last of them filled.
	if (d.kind == PatchKind::returning_at_entry) {
		Bytes b = isa->returning_at_entry(d.value);
		EXPECT_FALSE(b.empty()) << "no returning " << d.value << " at entry here";
		std::size_t replaced = 0;
		for (std::size_t i = 0; i < listing.size() && replaced < b.size(); i++)
			replaced += listing[i].bytes.size();
		Bytes nop = isa->nop();
		while (!b.empty() && b.size() < replaced)
			b.insert(b.end(), nop.begin(), nop.end());
		EXPECT_EQ(b.size(), replaced) << "the entry's instructions do not fit";
		if (!b.empty() && b.size() == replaced)
			patches.push_back({&listing[0], b});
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
		patches.push_back({&ret, b});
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
		patches.push_back({in, b});
	}
	return patches;
}

class LevelSolve : public testing::TestWithParam<PatchDeclaration> {};

// Each intended patch alone makes the level accept its value.
TEST_P(LevelSolve, PatchedAcceptsItsValue)
{
	Check check = read_check(options().objdump, options().exe);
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
