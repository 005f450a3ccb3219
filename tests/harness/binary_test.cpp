// The built executable as a player reads it: `check` by name, one read,
// compare and branch per position in order, no loop, and the expected value
// nowhere in the file as a run of bytes.

#include <algorithm>

#include <gtest/gtest.h>

#include "binary.h"
#include "codesign.h"
#include "levels.h"
#include "macho.h"
#include "options.h"

namespace {

Check
check_under_test()
{
	return read_check(options().objdump, options().exe);
}

// Shared by both levels: one compare per position, in order, against the
// expected byte; each reads its own byte of the candidate and is followed
// at once by its branch; nothing jumps backwards or calls.
void
expect_straight_compares(const Check &check, const Level &level)
{
	const auto &[isa, insns, cmps] = check;
	ASSERT_EQ(cmps.size(), level.expected.size());
	for (std::size_t p = 0; p < cmps.size(); p++) {
		SCOPED_TRACE("position " + std::to_string(p));
		EXPECT_EQ(cmps[p].imm, static_cast<unsigned char>(level.expected[p]));
		EXPECT_TRUE(cmps[p].reads_memory);
		ASSERT_LT(cmps[p].index + 1, insns.size());
		EXPECT_TRUE(isa->is_conditional_branch(insns[cmps[p].index + 1]));
	}
	for (const Insn &in : insns) {
		EXPECT_FALSE(isa->is_call(in)) << "check calls out";
		if (std::uint64_t t = isa->branch_target(in)) {
			EXPECT_GT(t, in.addr) << "a branch backwards: a loop";
		}
	}
	for (std::size_t p = 0; p < level.ascii; p++) {
		EXPECT_GE(cmps[p].imm, 0x21);
		EXPECT_LE(cmps[p].imm, 0x7E);
	}
}

void
expect_value_nowhere_in_file(const std::string &exe, const std::string &run)
{
	std::string bytes = read_file(exe);
	EXPECT_EQ(bytes.find(run), std::string::npos)
	    << "the expected value stands in the file";
}

TEST(Binary, MainAndCheckAreNamed)
{
	EXPECT_NO_THROW(read_check(options().objdump, options().exe, "main"));
	EXPECT_NO_THROW(check_under_test());
}

// Debug information would only bloat what players download (most of it
// the C runtime's), while the symbol table is what names check for them.
TEST(Binary, ShipsSymbolsWithoutDebugSections)
{
	if (!options().shipped)
		GTEST_SKIP() << "a build with debug information: not what ships";
	// ELF and PE name them .debug_*, Mach-O __debug_* (in __DWARF).
	for (const std::string &name : section_names(options().objdump, options().exe)) {
		EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
		EXPECT_NE(name.rfind("__debug", 0), 0u) << name;
	}
	if (options().macos) {
		EXPECT_EQ(macho(read_file(options().exe), options().arch).stabs, 0u)
		    << "a debug map, naming the build's object files";
	}
	auto table = symbols(options().objdump, options().exe);
	for (const char *name : {"check", "main"}) {
		std::string symbol = c_name(options().exe, name);
		EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const Symbol &s) {
			return s.name == symbol && !s.undefined;
		})) << symbol << " is not in the symbol table";
	}
}

// Players run the files they download as they are: nothing to install.
TEST(Binary, ImportsOnlyThePlatformRuntime)
{
	Imports im = imports(options().objdump, options().exe);

	if (options().macos) {
		EXPECT_EQ(im.libraries, std::vector<std::string>{"/usr/lib/libSystem.B.dylib"});
	} else if (options().windows) {
		for (const std::string &dll : im.libraries) {
			bool runtime = dll == "KERNEL32.dll" || dll == "msvcrt.dll" ||
			    dll.rfind("api-ms-win-crt-", 0) == 0;
			EXPECT_TRUE(runtime) << dll;
		}
	} else if (options().linked_statically) {
		EXPECT_FALSE(im.loader) << "asks for a dynamic loader";
		EXPECT_TRUE(im.libraries.empty());
	} else {
		// libstdc++ unused and not loaded: it would dwarf the start-up.
		EXPECT_EQ(im.libraries, std::vector<std::string>{"libc.so.6"});
	}
}

// How macOS would load a macOS level, read from the slice itself.
MachO
slice_under_test()
{
	return macho(read_file(options().exe), options().arch);
}

TEST(MachO, ImportsExactlyWhatMainCalls)
{
	std::vector<std::string> imported;
	for (const Symbol &s : symbols(options().objdump, options().exe))
		if (s.undefined)
			imported.push_back(s.name);
	std::sort(imported.begin(), imported.end());
	// The stream, the two calls, and the lazy binder their stubs go through.
	EXPECT_EQ(imported, (std::vector<std::string>{"___stdoutp", "_fputs",
	    "_signal", "dyld_stub_binder"}));
}

TEST(MachO, StartsAtMain)
{
	EXPECT_TRUE(slice_under_test().has_main) << "no LC_MAIN";
}

TEST(MachO, BothMessagesStandAsTheyAreWritten)
{
	MachO m = slice_under_test();
	std::string slice = read_file(options().exe).substr(m.image.offset, m.image.size);
	for (const std::string &message : {success, failure})
		EXPECT_NE(slice.find(message + '\0'), std::string::npos) << message;
}

// The oldest macOS each processor's Macs can run it on: Catalina for
// Intel, Big Sur, the first for Apple Silicon.
TEST(MachO, DeclaresTheOldestMacOS)
{
	MachO m = slice_under_test();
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
	MachO m = slice_under_test();
	if (m.image.machine != Machine::arm64 && m.signature_size == 0)
		GTEST_SKIP() << "an x86-64 slice: macOS on Intel runs unsigned code";
	Signature sig = check_signature(read_file(options().exe), m);
	std::printf("%zu pages of %zu bytes\n", sig.pages, sig.page_size);
	EXPECT_GT(sig.pages, 0u);
	EXPECT_TRUE(sig.mismatched.empty()) << sig.mismatched.size() << " pages differ";
}

TEST(Level4Binary, FiveByteComparesInOrder)
{
	expect_straight_compares(check_under_test(), level_4);
}

TEST(Level4Binary, EveryPathReturnsZero)
{
	std::int64_t imm;
	int returns = 0;

	Check check = check_under_test();
	for (const Insn &in : check.insns)
		if (check.isa->sets_return_value(in, imm)) {
			EXPECT_EQ(imm, 0);
			returns++;
		}
	EXPECT_GE(returns, 1);
}

TEST(Level4Binary, ExpectedValueIsNotInTheFile)
{
	expect_value_nowhere_in_file(options().exe, level_4.expected);
}

TEST(LevelUtf8Binary, NineSignExtendedComparesInOrder)
{
	Check check = check_under_test();
	const auto &cmps = check.cmps;

	expect_straight_compares(check, level_utf8);
	ASSERT_EQ(cmps.size(), 9u);
	for (std::size_t p = 0; p < 9; p++)
		EXPECT_TRUE(cmps[p].sign_extended) << "position " << p;
	// Wider than a byte, or 128..255 would not stand as an immediate.
	for (std::size_t p = 5; p < 9; p++)
		EXPECT_EQ(cmps[p].bits, 32) << "position " << p;
}

TEST(LevelUtf8Binary, LastFourConstantsAreOneCharacterBeyondBmp)
{
	auto cmps = check_under_test().cmps;
	ASSERT_EQ(cmps.size(), 9u);
	std::int64_t b[4];
	for (int i = 0; i < 4; i++) {
		b[i] = cmps[5 + i].imm;
		ASSERT_GE(b[i], 128);
		ASSERT_LE(b[i], 255);
	}
	ASSERT_GE(b[0], 0xF0);
	ASSERT_LE(b[0], 0xF4);
	for (int i = 1; i < 4; i++) {
		EXPECT_GE(b[i], 0x80);
		EXPECT_LE(b[i], 0xBF);
	}
	long cp = (b[0] & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 |
	    (b[3] & 0x3F);
	EXPECT_GE(cp, 0x10000) << "overlong";
	EXPECT_LE(cp, 0x10FFFF);
}

TEST(LevelUtf8Binary, AcceptingPathStands)
{
	auto [isa, insns, cmps] = check_under_test();
	ASSERT_FALSE(cmps.empty());
	std::int64_t imm;
	bool returns_one = false;

	for (std::size_t i = cmps.back().index; i < insns.size(); i++)
		if (isa->sets_return_value(insns[i], imm) && imm == 1)
			returns_one = true;
	EXPECT_TRUE(returns_one) << "no path after the last compare returns 1";
}

TEST(LevelUtf8Binary, ExpectedValueIsNotInTheFile)
{
	expect_value_nowhere_in_file(options().exe,
	    level_utf8.expected.substr(0, level_utf8.ascii));
	expect_value_nowhere_in_file(options().exe,
	    level_utf8.expected.substr(level_utf8.ascii));
}

}
