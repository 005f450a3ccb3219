#include "suites.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "executable.h"
#include "options.h"

namespace {

// What a suite's cases do with the program under test beyond reading it.
enum class Does {
	read,		// only read it, or nothing of it
	start,		// start it, here or through the launcher
	call_check,	// call its check: through the loader for a Mach-O
};

// A suite by its fixture's name (any instantiation's prefix aside), or by
// an instantiation's (prefix/fixture: one of a suite whose instantiations
// are each for a format), the groups it belongs to, and the one format it
// is for, if any.
struct Suite {
	const char *name;
	std::vector<std::string> groups;
	std::optional<Format> format;
	Does does;
};

const Suite suites[] = {
	// A level's file, read as players read it.
	{"Binary", {"binary"}, {}, Does::read},
	// Its format's reader, on copies made to break it.
	{"Elf/Reader", {"binary", "readers"}, Format::elf, Does::read},
	{"ElfReaderTakes", {"binary", "readers"}, Format::elf, Does::read},
	{"ElfExtendedNumbering", {"binary", "readers"}, Format::elf, Does::read},
	{"ElfPhysicalAddresses", {"binary", "readers"}, Format::elf, Does::read},
	{"ElfRowsOnAFileWithoutNames", {"binary", "readers"}, Format::elf, Does::read},
	{"Pe/Reader", {"binary", "readers"}, Format::pe, Does::read},
	{"MachO/Reader", {"binary", "readers"}, Format::macho, Does::read},
	{"Signature/Reader", {"binary", "readers"}, Format::macho, Does::read},
	{"Wasm/Reader", {"binary", "readers"}, Format::wasm, Does::read},
	// The harness the reader tables start on their copies.
	{"HarnessOnACopy", {"binary", "readers"}, {}, Does::read},
	// objdump's listing, on lines made by hand.
	{"ListingReader", {"shape_rules"}, {}, Does::read},
	{"ListingNumbers", {"shape_rules"}, {}, Does::read},
	// What it loads, also for the package test's unpacked files.
	{"Imports", {"binary", "imports"}, {}, Does::read},
	{"LevelBinary", {"binary", "check"}, {}, Does::read},
	{"MachO", {"binary"}, Format::macho, Does::read},
	// The rules of a check's shape, on listings made by hand.
	{"ShapeRule", {"shape_rules"}, {}, Does::read},
	// The rule of the positions past REACHABLE, on compares made by hand.
	{"ValueRule", {"shape_rules"}, {}, Does::read},
	{"Wasm", {"binary"}, Format::wasm, Does::read},
	// The level built with another value, held to the level.
	{"Revalued", {"revalued"}, {}, Does::read},
	// A level run, solved by patching a copy, and its check called at the
	// very end of memory.
	{"Runs", {"runs"}, {}, Does::start},
	{"LevelSolve", {"solve"}, {}, Does::call_check},
	{"WasmSolve", {"solve"}, Format::wasm, Does::start},
	{"WasmOverread", {"overread"}, Format::wasm, Does::start},
	{"WasmOverreadControl", {"overread"}, Format::wasm, Does::start},
	// The driver, built with a check whose verdict the test sets.
	{"DriverVerdict", {"driver"}, {}, Does::start},
	{"DriverUnwritable", {"driver"}, {}, Does::start},
	{"DriverCandidate", {"driver"}, {}, Does::start},
	{"DriverNoCandidate", {"driver"}, {}, Does::start},
	// The harness and the Mach-O runner themselves.
	{"WineStart", {"wine_start"}, {}, Does::read},
	{"Spawn", {"spawn"}, {}, Does::read},
	{"Scratch", {"spawn"}, {}, Does::read},
	{"SpawnLimit", {"spawn"}, {}, Does::read},
	{"SpawnTemp", {"spawn"}, {}, Does::read},
	{"ReadFile", {"spawn"}, {}, Does::read},
	{"HarnessStatus", {"spawn"}, {}, Does::read},
	{"MachORunner", {"runner"}, Format::macho, Does::start},
	{"MachORunnerUsage", {"runner"}, Format::macho, Does::start},
	{"MachORunnerManyFixups", {"runner"}, Format::macho, Does::start},
	{"MachORunnerFixtures", {"readers"}, Format::macho, Does::read},
	{"MachORunnerSlide", {"runner"}, Format::macho, Does::start},
	{"MachOLoader", {"runner"}, Format::macho, Does::call_check},
	{"MachOHarness", {"runner"}, Format::macho, Does::read},
	{"RunnerRebase", {"rebase"}, Format::macho, Does::start},
};

const std::vector<std::string> level_groups = {"binary", "runs", "solve", "overread"};
const std::vector<std::string> driver_groups = {"driver", "wine_start"};

// The part of a suite's name after its instantiation's prefix.
std::string
fixture(const std::string &suite)
{
	return suite.substr(suite.rfind('/') + 1);
}

const Suite *
find_suite(const std::string &name)
{
	for (const Suite &s : suites)
		if (name == s.name || fixture(name) == s.name)
			return &s;
	return nullptr;
}

std::string
does_not_apply(const Suite &s)
{
	const Image &im = under_test().image;
	if (s.format && im.format != *s.format)
		return std::string("a suite for ") + format_name(*s.format) + " files, and " +
		    options().exe + " is " + format_name(im.format);
	if (s.does == Does::call_check && im.format == Format::macho) {
		if (options().loader.empty())
			return "a macOS check is called here through the loader: give --loader=";
		return "";
	}
	if (s.does != Does::read && options().launcher.empty() && !runs_here(im)) {
		std::string how = under_test().platform->emulator;
		if (im.format == Format::wasm)
			how = "node tests/wasm/run.mjs";
		else if (im.format == Format::macho)
			how = "the Mach-O runner";
		else if (how.empty())
			how = "what runs " + std::string(under_test().platform->name) + " programs";
		return "nothing starts " + options().exe + " here: give --launcher= (" + how + ")";
	}
	return "";
}

class Skipper : public testing::EmptyTestEventListener {
	void OnTestStart(const testing::TestInfo &test) override
	{
		// A skip recorded before the fixture is made keeps the case from
		// running at all.
		const Suite *s = find_suite(test.test_suite_name());
		if (std::string why = s ? does_not_apply(*s) : ""; !why.empty())
			GTEST_SKIP() << why;
	}
};

}

std::string
filter_for(const std::string &groups, std::string &error)
{
	std::vector<std::string> wanted;
	std::istringstream words(groups);
	for (std::string g; std::getline(words, g, ',');)
		if (!g.empty())
			wanted.push_back(g);
	if (wanted.empty())
		wanted = options().level ? level_groups : driver_groups;

	Format format = under_test().image.format;
	std::string filter;
	for (const std::string &g : wanted) {
		bool known = false;
		for (const Suite &s : suites) {
			bool in = std::find(s.groups.begin(), s.groups.end(), g) != s.groups.end();
			known = known || in;
			if (!in || (s.format && *s.format != format))
				continue;
			std::string mine = std::string(s.name) + ".*:*/" + s.name + ".*";
			if ((":" + filter + ":").find(":" + mine + ":") == std::string::npos)
				filter += (filter.empty() ? "" : ":") + mine;
		}
		if (!known) {
			error = "no group of suites named " + g;
			return "";
		}
	}
	return filter;
}

std::string
group_names()
{
	std::vector<std::string> seen;
	for (const Suite &s : suites)
		for (const std::string &g : s.groups)
			if (std::find(seen.begin(), seen.end(), g) == seen.end())
				seen.push_back(g);
	std::string names;
	for (const std::string &g : seen)
		names += (names.empty() ? "" : ", ") + g;
	return names;
}

std::string
default_groups(bool level)
{
	std::string names;
	for (const std::string &g : level ? level_groups : driver_groups)
		names += (names.empty() ? "" : ", ") + g;
	return names;
}

std::string
suites_not_in_the_table()
{
	std::string missing;
	const testing::UnitTest &all = *testing::UnitTest::GetInstance();
	for (int i = 0; i < all.total_test_suite_count(); i++) {
		std::string name = all.GetTestSuite(i)->name();
		if (find_suite(name) == nullptr)
			missing += (missing.empty() ? "" : ", ") + name;
	}
	return missing;
}

void
skip_what_does_not_apply()
{
	testing::UnitTest::GetInstance()->listeners().Append(new Skipper);
}
