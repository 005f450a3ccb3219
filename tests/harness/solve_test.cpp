// The levels are solved by patching the executable, so the tests solve
// them as a player would: copy the built file, patch the copy at points
// found by reading it (symbol table and disassembly), run it, and expect
// the success message for the expected value and the failure message for a
// wrong one.  A macOS level's patched check runs through the loader
// instead, and must then accept and reject the same.

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "binary.h"
#include "codesign.h"
#include "levels.h"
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

Copy::Copy(const std::vector<Patch> &patches)
{
	std::string exe = options().exe;
	dir = testing::TempDir() + "zorbel_solve_" + std::to_string(getpid()) +
	    "_" + testing::UnitTest::GetInstance()->current_test_info()->name();
	path = dir + exe.substr(exe.rfind('/'));
	std::string bytes = read_file(exe);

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
		bytes.replace(off, with.size(), std::string(with.begin(), with.end()));
		std::printf(" (%s %s) ->", insn->mnemonic.c_str(), insn->operands.c_str());
		for (std::uint8_t b : with)
			std::printf(" %02x", b);
		std::printf("\n");
	}
	mkdir(dir.c_str(), 0755);
	write_file(path, bytes, true);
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
// byte changed.
void
expect_solved(const std::vector<Patch> &patches, const std::string &value)
{
	Copy copy(patches);
	const std::string &exe = copy.path;
	std::string wrong = value;
	wrong.back() ^= 0x01;

	if (!options().loader.empty()) {
		EXPECT_EQ(loaded_verdict(exe, value), 1);
		EXPECT_EQ(loaded_verdict(exe, wrong), 0);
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
	EXPECT_EQ(no.out, as_written(failure));
	EXPECT_EQ(no.status, 1);
}

TEST(Level4Solve, FinalReturnMadeNonzero)
{
	// After the fifth compare matches, check sets up its return value 0:
	// make it 1.
	auto [isa, insns, cmps] = read_check(options().objdump, options().exe);
	ASSERT_EQ(cmps.size(), 5u);
	const Insn &branch = insns.at(cmps.back().index + 1);
	ASSERT_TRUE(isa->is_conditional_branch(branch));
	std::uint64_t accept = isa->branches_if_equal(branch) ?
	    isa->branch_target(branch) : insns.at(cmps.back().index + 2).addr;
	auto ret = std::find_if(insns.begin(), insns.end(),
	    [&](const Insn &in) { return in.addr == accept; });
	std::int64_t imm;
	ASSERT_TRUE(ret != insns.end() && isa->sets_return_value(*ret, imm) && imm == 0);
	Bytes one = isa->returning(*ret, ret + 1 == insns.end() ? nullptr : &*(ret + 1), 1);
	ASSERT_FALSE(one.empty()) << ret->mnemonic << " " << ret->operands;

	expect_solved({{&*ret, one}}, level_4.expected);
}

// The nine-byte value passes once either fault is mended alone.
TEST(LevelUtf8Solve, ConstantsSignExtended)
{
	auto [isa, insns, cmps] = read_check(options().objdump, options().exe);
	ASSERT_EQ(cmps.size(), 9u);
	std::vector<Patch> patches;
	for (std::size_t p = 5; p < 9; p++) {
		const Insn &cmp = insns[cmps[p].index];
		Bytes b = isa->comparing_with(cmp, static_cast<signed char>(cmps[p].imm));
		ASSERT_FALSE(b.empty()) << cmp.mnemonic << " " << cmp.operands;
		patches.push_back({&cmp, b});
	}

	expect_solved(patches, level_utf8.expected);
}

TEST(LevelUtf8Solve, ReadsZeroExtended)
{
	auto [isa, insns, cmps] = read_check(options().objdump, options().exe);
	ASSERT_EQ(cmps.size(), 9u);
	std::vector<Patch> patches;
	for (std::size_t p = 5; p < 9; p++) {
		ASSERT_TRUE(cmps[p].sign_extended) << "position " << p;
		const Insn &widening = insns[cmps[p].widening];
		Bytes b = isa->zero_extending(widening);
		ASSERT_FALSE(b.empty()) << widening.mnemonic << " " << widening.operands;
		patches.push_back({&widening, b});
	}

	expect_solved(patches, level_utf8.expected);
}

}
