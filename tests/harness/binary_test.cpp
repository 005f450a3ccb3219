// The built executable as a player reads it: `check` by name, one read,
// compare and branch per position in order, no loop, and the expected value
// nowhere in the file as a run of bytes.

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "objdump.h"
#include "format/codesign.h"
#include "format/macho.h"
#include "options.h"
#include "utf8.h"

namespace {

Check
check_under_test()
{
	return read_check(options().objdump, under_test());
}

// A run of fewer bytes stands in any file by chance.
const std::size_t shortest_telling_run = 4;

void
expect_value_nowhere_in_file(const std::string &run)
{
	if (run.size() < shortest_telling_run)
		return;
	const std::string &bytes = under_test().bytes;
	EXPECT_EQ(bytes.find(run), std::string::npos)
	    << "the expected value stands in the file";
}

TEST(Binary, MainAndCheckAreNamed)
{
	EXPECT_NO_THROW(read_check(options().objdump, under_test(), "main"));
	EXPECT_NO_THROW(check_under_test());
}

// Debug information would only bloat what players download (most of it
// the C runtime's), while the symbol table is what names check for them.
// The file is of one platform: its row, and no second row of its format
// and processor beside it, which would leave the harness to pick one.
TEST(Binary, IsOfOnePlatform)
{
	const Image &im = under_test().image;
	const facts::Platform &row = *under_test().platform;
	EXPECT_EQ(&platform_of(im, options().exe, facts::platforms), &row);
	std::vector<facts::Platform> twice = facts::platforms;
	facts::Platform again = row;
	again.name = "Twice";
	twice.push_back(again);
	try {
		platform_of(im, options().exe, twice);
		ADD_FAILURE() << "two rows of " << format_name(im.format) << " for " <<
		    machine_name(im.machine) << ", and one was taken";
	} catch (const Refusal &e) {
		EXPECT_EQ(std::string(e.what()), options().exe + ": " + format_name(im.format) +
		    " for " + machine_name(im.machine) + ", of two platforms in "
		    "cmake/zorbel_platforms.cmake, " + row.name + " and Twice: one row is one "
		    "platform");
	}
}

TEST(Binary, ShipsSymbolsWithoutDebugSections)
{
	if (!options().shipped)
		GTEST_SKIP() << "not told that the file is built as packages are "
		    "(--shipped): a build with debug information is not what ships";
	// ELF and PE name them .debug_*, Mach-O __debug_* (in __DWARF).
	for (const std::string &name : section_names(options().objdump, under_test())) {
		EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
		EXPECT_NE(name.rfind("__debug", 0), 0u) << name;
	}
	if (options().macos) {
		EXPECT_EQ(under_test().slice->stabs, 0u)
		    << "a debug map, naming the build's object files";
	}
	auto table = symbols(options().objdump, under_test());
	for (const char *name : {"check", "main"}) {
		std::string symbol = c_name(under_test(), name);
		EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const Symbol &s) {
			return s.name == symbol && !s.undefined;
		})) << symbol << " is not in the symbol table";
	}
}

// Players run the files they download as they are: nothing to install.
// What a level may load is its platform's row of
// cmake/zorbel_platforms.cmake, but in a dynamic Linux build (dev), whose
// levels load the C library; the package test holds what ships to the
// same rule, through this suite.
TEST(Imports, OnlyThePlatformRuntime)
{
	std::vector<std::string> loads = what_it_loads(options().objdump, under_test());
	std::vector<std::string> may = under_test().platform->imports;
	if (options().linked_dynamically || (!options().linked_statically &&
	    under_test().image.format == Format::elf && !loads.empty()))
		may = {"a dynamic loader", "libc.so.6"};
	std::sort(loads.begin(), loads.end());
	std::sort(may.begin(), may.end());
	EXPECT_EQ(loads, may) << options().exe;
}

// How macOS would load a macOS level, read from the slice itself.
const MachO &
slice_under_test()
{
	return *under_test().slice;
}

TEST(MachO, ImportsExactlyWhatMainCalls)
{
	std::vector<std::string> imported;
	for (const Symbol &s : symbols(options().objdump, under_test()))
		if (s.undefined)
			imported.push_back(s.name);
	std::sort(imported.begin(), imported.end());
	EXPECT_EQ(imported, level_under_test().macho_imports);
}

TEST(MachO, StartsAtMain)
{
	EXPECT_TRUE(slice_under_test().has_main) << "no LC_MAIN";
}

TEST(MachO, BothMessagesStandAsTheyAreWritten)
{
	const MachO &m = slice_under_test();
	std::string slice = under_test().bytes.substr(m.image.offset, m.image.size);
	for (const std::string &message : {success, failure})
		EXPECT_NE(slice.find(message + '\0'), std::string::npos) << message;
}

// The oldest macOS each processor's Macs can run it on: Catalina for
// Intel, Big Sur, the first for Apple Silicon.
TEST(MachO, DeclaresTheOldestMacOS)
{
	const MachO &m = slice_under_test();
	std::uint32_t oldest = m.image.machine == Machine::x86_64 ? 0x000A0F00 : 0x000B0000;
	EXPECT_NE(m.minos, 0u) << "no minimum macOS";
	EXPECT_LE(m.minos, oldest) << std::hex << m.minos;
	if (m.image.machine == Machine::arm64) {
		EXPECT_EQ(m.minos, oldest) << std::hex << m.minos;
	}
}

// Apple Silicon runs no unsigned code; an Intel Mac needs no signature.
TEST(MachO, SignedPageByPage)
{
	const MachO &m = slice_under_test();
	if (m.image.machine != Machine::arm64 && m.signature_size == 0)
		GTEST_SKIP() << "an x86-64 slice: macOS on Intel runs unsigned code";
	Signature sig = check_signature(under_test().bytes, m);
	std::printf("%zu pages of %zu bytes\n", sig.pages, sig.page_size);
	EXPECT_GT(sig.pages, 0u);
	EXPECT_TRUE(sig.mismatched.empty()) << sig.mismatched.size() << " pages differ";
}

// The rule of the shape that these tests read a check in that the check
// breaks, or "": for each position in order, one read of the candidate's
// byte, one compare with a constant and one branch; no loop, no call.
std::string
broken_shape_rule(const Check &check, const Level &level)
{
	const auto &[isa, insns, cmps, listing] = check;
	auto at = [](std::uint64_t addr) {
		std::ostringstream s;
		s << std::hex << std::showbase << addr;
		return s.str();
	};
	for (const Insn &in : insns) {
		if (isa->is_call(in))
			return "check calls out at " + at(in.addr) + ": a call is not read";
		if (std::uint64_t t = isa->branch_target(in); t != 0 && t <= in.addr)
			return "a branch backwards at " + at(in.addr) + ": a loop is not read";
	}
	for (std::size_t p = 0; p < level.compares.size(); p++) {
		std::string position = "position " + std::to_string(p);
		if (p >= cmps.size())
			return position + " has no compare of its own with a constant: a "
			    "loop or a compare with memory is not read";
		if (!cmps[p].reads_memory)
			return position + "'s compare reads no byte of the candidate of its own";
		if (cmps[p].index + 1 >= insns.size() ||
		    !isa->is_conditional_branch(insns[cmps[p].index + 1]))
			return position + "'s compare is not followed at once by its branch";
	}
	if (cmps.size() > level.compares.size())
		return std::to_string(cmps.size()) + " compares with a constant, and the "
		    "level declares " + std::to_string(level.compares.size()) + " positions";
	return "";
}

// Each rule of the shape, broken by a listing made by hand from one that
// keeps them all: a check of two positions, as GNU objdump lists x86-64.
const char *const shaped = R"(
   0:	48 8b 45 f8          	mov    -0x8(%rbp),%rax
   4:	0f b6 00             	movzbl (%rax),%eax
   7:	3c 6e                	cmp    $0x6e,%al
   9:	74 07                	je     12 <check+0x12>
   b:	b8 00 00 00 00       	mov    $0x0,%eax
  10:	eb 19                	jmp    2b <check+0x2b>
  12:	48 8b 45 f8          	mov    -0x8(%rbp),%rax
  16:	0f b6 40 01          	movzbl 0x1(%rax),%eax
  1a:	3c 30                	cmp    $0x30,%al
  1c:	74 07                	je     25 <check+0x25>
  1e:	b8 00 00 00 00       	mov    $0x0,%eax
  23:	eb 06                	jmp    2b <check+0x2b>
  25:	b8 00 00 00 00       	mov    $0x0,%eax
  2a:	5d                   	pop    %rbp
  2b:	c3                   	ret
)";

struct ShapeRow {
	const char *name;
	const char *line, *with;	// a line of the listing, and what replaces it
	std::size_t positions;		// as declared
	const char *rule;		// what broken_shape_rule says, "" for none
};

void
PrintTo(const ShapeRow &r, std::ostream *os)
{
	*os << r.name;
}

class ShapeRule : public testing::TestWithParam<ShapeRow> {};

TEST_P(ShapeRule, Told)
{
	const ShapeRow &row = GetParam();
	std::string listing = shaped;
	if (*row.line) {
		auto at = listing.find(row.line);
		ASSERT_NE(at, std::string::npos) << row.line;
		listing.replace(at, std::string(row.line).size(), row.with);
	}
	Level level;
	level.compares.assign(row.positions, 0);
	EXPECT_EQ(broken_shape_rule(check_from_listing(x86_64, listing), level), row.rule);
}

const ShapeRow shape_rows[] = {
	{"kept", "", "", 2, ""},
	{"calls_out", "b8 00 00 00 00       \tmov    $0x0,%eax\n  10:",
	    "e8 00 00 00 00       \tcall   40 <strlen>\n  10:", 2,
	    "check calls out at 0xb: a call is not read"},
	{"branches_to_itself", "jmp    2b <check+0x2b>\n  12:", "jmp    10 <check+0x10>\n  12:", 2,
	    "a branch backwards at 0x10: a loop is not read"},
	{"branches_backwards", "jmp    2b <check+0x2b>\n  25:", "jmp    12 <check+0x12>\n  25:", 2,
	    "a branch backwards at 0x23: a loop is not read"},
	{"compare_reads_no_byte", "0f b6 40 01          \tmovzbl 0x1(%rax),%eax",
	    "89 d0 90 90          \tmov    %edx,%eax", 2,
	    "position 1's compare reads no byte of the candidate of its own"},
	{"compare_then_something_else", "  1c:\t74 07                \tje     25 <check+0x25>",
	    "  1c:\t90                   \tnop\n  1d:\t74 06                \tje     25 <check+0x25>", 2,
	    "position 1's compare is not followed at once by its branch"},
	{"more_compares_than_declared", "", "", 1,
	    "2 compares with a constant, and the level declares 1 positions"},
	{"fewer_compares_than_declared", "", "", 3,
	    "position 2 has no compare of its own with a constant: a loop or a compare "
	    "with memory is not read"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ShapeRule, testing::ValuesIn(shape_rows),
    [](const testing::TestParamInfo<ShapeRow> &info) { return info.param.name; });

// What a level's declaration says of its check, read from the file in the
// shape that README.md's "Adding a level" states.  A level declared of
// another shape is not read so; a check that breaks a rule of the shape
// fails every case here with the rule.
class LevelBinary : public testing::Test {
protected:
	void
	SetUp() override
	{
		const Level &level = level_under_test();
		if (!level.other_shape.empty() && !options().any_shape)
			GTEST_SKIP() << level.declared_in << ": a check of another shape: " <<
			    level.other_shape;
		if (std::string rule = broken_shape_rule(check_under_test(), level);
		    !rule.empty())
			FAIL() << rule << " (README.md, \"Adding a level\"): a check of "
			    "another shape says so in " << level.declared_in <<
			    ", OTHER_SHAPE \"<why>\"";
	}
};

// One compare per position, in order, against the declared constant.
TEST_F(LevelBinary, ComparesInOrder)
{
	const Level &level = level_under_test();
	const auto &cmps = check_under_test().cmps;
	for (std::size_t p = 0; p < cmps.size(); p++)
		EXPECT_EQ(cmps[p].imm, level.compares[p]) << level.declared_in <<
		    ": COMPARES, position " << p << ": check compares with " << cmps[p].imm;
}

// A byte widened as signed char lies in -128..127, as unsigned char in
// 0..255; as plain char it is one or the other, whichever the platform
// has.  The terminating NUL is no byte a player can give.
bool
some_byte_meets(std::int64_t c, Widening w)
{
	switch (w) {
	case Widening::signed_char: return c >= -128 && c <= 127 && c != 0;
	case Widening::unsigned_char: return c >= 1 && c <= 255;
	case Widening::plain: return c >= 1 && c <= 127;
	}
	return false;
}

bool
no_byte_meets(std::int64_t c, Widening w)
{
	switch (w) {
	case Widening::signed_char: return c < -128 || c > 127;
	case Widening::unsigned_char: return c < 0 || c > 255;
	case Widening::plain: return c < -128 || c > 255;
	}
	return false;
}

// Its leading positions can be met, and the one after them cannot: no
// candidate is read past it.
TEST_F(LevelBinary, ReachesExactlyItsReachablePositions)
{
	const Level &level = level_under_test();
	auto cmps = check_under_test().cmps;
	ASSERT_EQ(cmps.size(), level.compares.size());
	for (std::size_t p = 0; p < level.reachable; p++)
		EXPECT_TRUE(some_byte_meets(cmps[p].imm, level.widens))
		    << level.declared_in << ": REACHABLE " << level.reachable << ", and no "
		    "byte meets position " << p << "'s " << cmps[p].imm << ": REACHABLE " << p;
	if (level.reachable < cmps.size()) {
		std::size_t p = level.reachable;
		EXPECT_TRUE(no_byte_meets(cmps[p].imm, level.widens))
		    << level.declared_in << ": REACHABLE " << level.reachable << ", and a "
		    "byte meets position " << p << "'s " << cmps[p].imm << ", compared in "
		    << cmps[p].bits << " bits: REACHABLE " << p + 1 << " or more";
	}
}

// The rule that the positions REACHABLE leaves out, which no byte meets,
// break, or "": each one compared wider than a byte, after its byte is
// widened as declared, with VALUE's byte there as its constant, so that
// the intended patches make VALUE pass; and those bytes whole characters
// of UTF-8, which a player can type.
std::string
broken_value_rule(const std::vector<Compare> &cmps, const Level &level)
{
	std::vector<std::uint8_t> past;
	for (std::size_t p = level.reachable; p < cmps.size(); p++) {
		std::string at = "position " + std::to_string(p) + ", past REACHABLE " +
		    std::to_string(level.reachable) + ": ";
		if (!no_byte_meets(cmps[p].imm, level.widens))
			return at + "a byte meets " + std::to_string(cmps[p].imm);
		if (cmps[p].bits <= 8)
			return at + "compared as a byte, which some byte meets";
		if (p >= level.value.size())
			return at + "VALUE has no byte there";
		if ((cmps[p].imm & 0xFF) != static_cast<unsigned char>(level.value[p]))
			return at + "the constant " + std::to_string(cmps[p].imm) +
			    " is not VALUE's byte there";
		past.push_back(static_cast<std::uint8_t>(cmps[p].imm));
	}
	for (std::size_t at = 0, n; at < past.size(); at += n) {
		n = utf8_character(past.data(), past.size(), at);
		if (n == 0)
			return "the constants past REACHABLE hold no character of UTF-8 "
			    "from position " + std::to_string(level.reachable + at);
	}
	return "";
}

TEST_F(LevelBinary, PositionsNoByteMeetsHoldTheValue)
{
	const Level &level = level_under_test();
	auto cmps = check_under_test().cmps;
	ASSERT_EQ(cmps.size(), level.compares.size());
	if (level.reachable >= cmps.size())
		GTEST_SKIP() << level.declared_in << ": REACHABLE " << level.reachable <<
		    " is every position, and none lies past it";
	EXPECT_EQ(broken_value_rule(cmps, level), "") << level.declared_in;
}

// Each part of that rule, broken by a declaration and the compares of a
// check made by hand from one that keeps it: "n", met by a byte, then the
// bytes of "é" (C3 A9) compared in 32 bits, which a signed byte widened
// never meets.
struct ValueRow {
	const char *name;
	const char *value;
	Widening widens;
	std::vector<std::int64_t> past;	// the constants from position 1
	int bits;			// the width they are compared in
	const char *rule;		// what broken_value_rule says, "" for none
};

void
PrintTo(const ValueRow &r, std::ostream *os)
{
	*os << r.name;
}

class ValueRule : public testing::TestWithParam<ValueRow> {};

TEST_P(ValueRule, Told)
{
	const ValueRow &row = GetParam();
	Level level;
	level.value = row.value;
	level.widens = row.widens;
	level.reachable = 1;
	std::vector<Compare> cmps(1);
	cmps[0].imm = 'n';
	cmps[0].bits = 8;
	for (std::int64_t imm : row.past) {
		cmps.emplace_back();
		cmps.back().imm = imm;
		cmps.back().bits = row.bits;
	}
	EXPECT_EQ(broken_value_rule(cmps, level), row.rule);
}

const char *const no_character =
    "the constants past REACHABLE hold no character of UTF-8 from position 1";

const ValueRow value_rows[] = {
	{"kept", "n\xC3\xA9", Widening::signed_char, {0xC3, 0xA9}, 32, ""},
	{"kept_unsigned", "n\xC3\xA9", Widening::unsigned_char, {-61, -87}, 32, ""},
	{"a_byte_meets", "n\xC3\xA9", Widening::unsigned_char, {0xC3, 0xA9}, 32,
	    "position 1, past REACHABLE 1: a byte meets 195"},
	{"compared_as_a_byte", "n\xC3\xA9", Widening::signed_char, {0xC3, 0xA9}, 8,
	    "position 1, past REACHABLE 1: compared as a byte, which some byte meets"},
	{"value_too_short", "n\xC3", Widening::signed_char, {0xC3, 0xA9}, 32,
	    "position 2, past REACHABLE 1: VALUE has no byte there"},
	{"not_the_value", "n\xC3\xA9", Widening::signed_char, {0xC3, 0xAA}, 32,
	    "position 2, past REACHABLE 1: the constant 170 is not VALUE's byte there"},
	// Bytes that are no character, each another way.
	{"stray_continuation", "n\xA9\xA9", Widening::signed_char, {0xA9, 0xA9}, 32,
	    no_character},
	{"cut_short", "n\xC3\xC3", Widening::signed_char, {0xC3, 0xC3}, 32, no_character},
	{"overlong", "n\xE0\x80\xAF", Widening::signed_char, {0xE0, 0x80, 0xAF}, 32,
	    no_character},
	{"surrogate", "n\xED\xA0\x80", Widening::signed_char, {0xED, 0xA0, 0x80}, 32,
	    no_character},
	{"past_U_10FFFF", "n\xF4\x90\x80\x80", Widening::signed_char,
	    {0xF4, 0x90, 0x80, 0x80}, 32, no_character},
};

INSTANTIATE_TEST_SUITE_P(Rows, ValueRule, testing::ValuesIn(value_rows),
    [](const testing::TestParamInfo<ValueRow> &info) { return info.param.name; });

// Signed or unsigned as declared.  As plain char, a byte is either
// compared as a byte, where its sign does not matter, or widened as the
// platform's plain char is: signed on x86-64, Windows, macOS and wasm32,
// unsigned on arm64 Linux.
TEST_F(LevelBinary, WidensAsDeclared)
{
	const Level &level = level_under_test();
	auto cmps = check_under_test().cmps;
	ASSERT_FALSE(cmps.empty());
	bool plain = level.widens == Widening::plain;
	bool sign_extended = plain ? under_test().platform->plain_char_signed :
	    level.widens == Widening::signed_char;
	for (std::size_t p = 0; p < cmps.size(); p++) {
		if (plain && cmps[p].bits == 8)
			continue;
		EXPECT_EQ(cmps[p].sign_extended, sign_extended) << level.declared_in <<
		    ": WIDENS, position " << p << ", compared in " << cmps[p].bits <<
		    " bits: " << (plain ? "plain char is " +
		    std::string(sign_extended ? "signed" : "unsigned") + " here" :
		    "as declared") << ", and check widens it " <<
		    (cmps[p].sign_extended ? "signed" : "unsigned");
	}
}

// The accepting path sets the declared verdict, and every other path 0.
TEST_F(LevelBinary, OnlyTheAcceptingPathMayAccept)
{
	const Level &level = level_under_test();
	Check check = check_under_test();
	std::size_t accepting = accepting_path(check);
	ASSERT_LT(accepting, check.insns.size()) << "no accepting path";
	std::int64_t imm;
	ASSERT_TRUE(check.isa->sets_return_value(check.insns[accepting], imm))
	    << check.insns[accepting].mnemonic << " " << check.insns[accepting].operands;
	EXPECT_EQ(imm, level.accepts) << level.declared_in << ": ACCEPTS " <<
	    level.accepts << ", and the accepting path at " << std::hex << std::showbase <<
	    check.insns[accepting].addr << std::dec << " sets " << imm << ": ACCEPTS " << imm;
	int rejecting = 0;
	for (std::size_t i = 0; i < check.insns.size(); i++)
		if (i != accepting && check.isa->sets_return_value(check.insns[i], imm)) {
			EXPECT_EQ(imm, 0) << "at " << std::hex << check.insns[i].addr;
			rejecting++;
		}
	EXPECT_GE(rejecting, 1);
}

// Neither the reachable run nor the rest stands in the file as bytes,
// where either is long enough to tell.
TEST_F(LevelBinary, ValueIsNotInTheFile)
{
	const Level &level = level_under_test();
	expect_value_nowhere_in_file(level.value.substr(0, level.reachable));
	expect_value_nowhere_in_file(level.value.substr(level.reachable));
}

}
