// The levels are solved by patching the executable, so the tests solve
// them as a player would: copy the built file, patch the copy at points
// found by reading it (symbol table and disassembly), run it, and expect
// the success message for the expected value and the failure message for a
// wrong one.

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "binary.h"
#include "levels.h"
#include "options.h"
#include "run.h"

namespace {

struct Patch {
	std::uint64_t addr;		// where the bytes go, as a virtual address
	std::string bytes;
};

// A copy of the level under test with the patches applied, in a folder of
// its own, under the level's own file name.
std::string
patched_copy(const std::vector<Patch> &patches)
{
	std::string exe = options().exe;
	std::string dir = testing::TempDir() + "zorbel_solve_" + std::to_string(getpid()) +
	    "_" + testing::UnitTest::GetInstance()->current_test_info()->name();
	std::string copy = dir + exe.substr(exe.rfind('/'));
	std::string bytes = read_file(exe);

	for (const Patch &p : patches) {
		std::uint64_t off = file_offset(options().objdump, exe, p.addr);
		bytes.replace(off, p.bytes.size(), p.bytes);
	}
	mkdir(dir.c_str(), 0755);
	write_file(copy, bytes, true);
	return copy;
}

std::string
le32(std::int32_t v)
{
	std::string s(4, '\0');
	for (int i = 0; i < 4; i++)
		s[i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
	return s;
}

// An instruction's trailing 32-bit immediate: where x86 encodes it.
Patch
immediate32(const Insn &in, std::int32_t now, std::int32_t then)
{
	EXPECT_GE(in.bytes.size(), 5u);
	std::string tail(in.bytes.end() - 4, in.bytes.end());
	EXPECT_EQ(tail, le32(now)) << in.mnemonic << " " << in.operands;
	return {in.addr + in.bytes.size() - 4, le32(then)};
}

void
expect_accepts_only(const std::string &exe, const std::string &value)
{
	std::string wrong = value;
	wrong.back() ^= 0x01;

	Outcome yes = run(command(exe, {value}));
	EXPECT_EQ(yes.out, as_written(success));
	EXPECT_EQ(yes.err, "");
	EXPECT_EQ(yes.status, 0);

	Outcome no = run(command(exe, {wrong}));
	EXPECT_EQ(no.out, as_written(failure));
	EXPECT_EQ(no.status, 1);

	std::remove(exe.c_str());
	rmdir(exe.substr(0, exe.rfind('/')).c_str());
}

TEST(Level4Solve, FinalReturnMadeNonzero)
{
	// After the fifth compare matches, check sets up its return value 0:
	// make it 1.
	auto [insns, cmps] = read_check(options().objdump, options().exe);
	ASSERT_EQ(cmps.size(), 5u);
	const Insn &branch = insns.at(cmps.back().index + 1);
	ASSERT_TRUE(is_conditional_jump(branch));
	std::uint64_t accept = branch.mnemonic == "je" ? branch_target(branch) :
	    insns.at(cmps.back().index + 2).addr;
	const Insn *ret = nullptr;
	for (const Insn &in : insns)
		if (in.addr == accept)
			ret = &in;
	std::int64_t imm;
	ASSERT_TRUE(ret != nullptr && moves_immediate(*ret, imm) && imm == 0);

	expect_accepts_only(patched_copy({immediate32(*ret, 0, 1)}),
	    level_4.expected);
}

TEST(LevelUtf8Solve, ConstantsSignExtended)
{
	auto [insns, cmps] = read_check(options().objdump, options().exe);
	ASSERT_EQ(cmps.size(), 9u);
	std::vector<Patch> patches;
	for (std::size_t p = 5; p < 9; p++) {
		auto b = static_cast<std::int32_t>(cmps[p].imm);
		patches.push_back(immediate32(insns[cmps[p].index], b,
		    static_cast<signed char>(b)));
	}

	expect_accepts_only(patched_copy(patches), level_utf8.expected);
}

TEST(LevelUtf8Solve, ReadsZeroExtended)
{
	auto [insns, cmps] = read_check(options().objdump, options().exe);
	ASSERT_EQ(cmps.size(), 9u);
	std::vector<Patch> patches;
	// movsb* is 0F BE; movzb* is 0F B6 with the same operands.
	for (std::size_t p = 5; p < 9; p++) {
		std::size_t first = cmps[p - 1].index + 1;
		bool found = false;
		for (std::size_t i = first; i < cmps[p].index && !found; i++) {
			const auto &b = insns[i].bytes;
			for (std::size_t k = 0; k + 1 < b.size() && !found; k++)
				if (b[k] == 0x0F && b[k + 1] == 0xBE) {
					patches.push_back({insns[i].addr + k + 1, "\xB6"});
					found = true;
				}
		}
		ASSERT_TRUE(found) << "no sign-extending read for position " << p;
	}

	expect_accepts_only(patched_copy(patches), level_utf8.expected);
}

}
