// The level built again with its value's first byte changed, which the
// kit's solve check must tell apart from the level: its check is to be the
// level's but at a compare, the first position's, whose constant is the
// other byte.  A build that changed a comment, a string or code outside
// check would be the level itself, and the kit's failure on it a lie.

#include <iomanip>
#include <sstream>

#include <gtest/gtest.h>

#include "objdump.h"
#include "options.h"

namespace {

std::string
listed(const Insn &in)
{
	std::ostringstream s;
	s << std::hex << std::showbase << in.addr << ":" << std::noshowbase;
	for (std::uint8_t b : in.bytes)
		s << " " << std::setw(2) << std::setfill('0') << unsigned(b);
	return s.str() + "  " + in.text;
}

TEST(Revalued, DiffersFromTheLevelAtItsFirstCompare)
{
	const Level &level = level_under_test();
	if (options().revalued.empty())
		FAIL() << "no build of " << level.name << " with another value: give --revalued=PATH";
	const std::string &path = options().revalued;
	FileUnderTest other = read_under_test(path, read_file(path), options().arch);
	ASSERT_NE(other.bytes, under_test().bytes) << path << ": the level, byte for byte";
	// Its value may stand outside check's code (in data that check
	// copies), and its compares are not read.
	if (!level.other_shape.empty())
		GTEST_SKIP() << level.declared_in << ": a check of another shape (" <<
		    level.other_shape << "), whose compares are not read: the file differs";
	Check mine = read_check(options().objdump, under_test());
	Check theirs = read_check(options().objdump, other);
	std::string source = "the literal of its first byte that configure changed "
	    "(tests/revalue.cmake)";
	ASSERT_EQ(theirs.insns.size(), mine.insns.size()) << path << ": " << source <<
	    " made its check another length";
	std::vector<std::size_t> differ;
	for (std::size_t i = 0; i < mine.insns.size(); i++)
		if (mine.insns[i].bytes != theirs.insns[i].bytes)
			differ.push_back(i);
	ASSERT_FALSE(differ.empty()) << path << ": its check is the level's, byte for byte: " <<
	    source << " is not in check's code";
	ASSERT_FALSE(mine.cmps.empty() || theirs.cmps.size() != mine.cmps.size());
	for (std::size_t i : differ) {
		bool compare = false;
		for (const Compare &c : mine.cmps)
			compare = compare || c.index == i;
		EXPECT_TRUE(compare) << path << ": at " << listed(theirs.insns[i]) << ", where the "
		    "level has " << listed(mine.insns[i]) << ": a change that is no compare's constant";
	}
	EXPECT_EQ(theirs.cmps[0].imm, mine.cmps[0].imm ^ 1) << path << ": position 0's compare, "
	    "where the level's is " << mine.cmps[0].imm;
	std::printf("%s: position 0 compared with %lld, where the level compares with %lld\n",
	    path.c_str(), static_cast<long long>(theirs.cmps[0].imm),
	    static_cast<long long>(mine.cmps[0].imm));
}

}
