// The Mach-O runner's own errors, on fixtures made from the level under
// test: each ends with status 127 and nothing run, and says on stderr what
// is wrong.

#include <cstdio>

#include <unistd.h>

#include <gtest/gtest.h>

#include "binary.h"
#include "macho.h"
#include "options.h"
#include "run.h"

namespace {

using Fixture = std::string (*)(const std::string &file, const MachO &slice);

std::string
slice_alone(const std::string &b, const MachO &m)
{
	return b.substr(m.image.offset, m.image.size);
}

std::string
not_macho(const std::string &, const MachO &)
{
	return "#!/bin/sh\necho ran\n";
}

// The header and the first load command only.
std::string
truncated(const std::string &b, const MachO &m)
{
	return slice_alone(b, m).substr(0, 32 + 40);
}

std::string
be32(std::uint32_t v)
{
	return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
	    static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A universal file that holds only the other processor's slice.
std::string
other_slice_only(const std::string &b, const MachO &m)
{
	MachO other = macho(b, m.image.machine == Machine::x86_64 ? "arm64" : "x86_64");
	const std::uint32_t at = 0x4000;
	std::string fat = be32(0xCAFEBABE) + be32(1) + be32(other.cputype) +
	    be32(le(b, other.image.offset + 8, 4)) + be32(at) +
	    be32(other.image.size) + be32(14);
	fat.resize(at, '\0');
	return fat + b.substr(other.image.offset, other.image.size);
}

std::string
replaced(std::string s, const std::string &from, const std::string &to)
{
	for (std::size_t at; (at = s.find(from)) != std::string::npos;)
		s.replace(at, from.size(), to);
	return s;
}

std::string
import_renamed(const std::string &b, const MachO &m)
{
	return replaced(slice_alone(b, m), std::string("_fputs\0", 7),
	    std::string("_fputz\0", 7));
}

// LC_DYLD_INFO_ONLY's command number made LC_DYLD_CHAINED_FIXUPS'.
std::string
chained_fixups(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	std::size_t at = 32;
	for (std::uint64_t i = 0, n = le(s, 16, 4); i < n; i++) {
		if (le(s, at, 4) == 0x80000022) {
			s.replace(at, 4, std::string("\x34\x00\x00\x80", 4));
			return s;
		}
		at += le(s, at + 4, 4);
	}
	ADD_FAILURE() << "no LC_DYLD_INFO_ONLY in the slice";
	return s;
}

struct RunnerCase {
	const char *name;
	Fixture make;
	std::string says;
};

void
PrintTo(const RunnerCase &c, std::ostream *os)
{
	*os << c.name;
}

class MachORunner : public testing::TestWithParam<RunnerCase> {};

TEST_P(MachORunner, RefusesWithStatus127AndRunsNothing)
{
	const RunnerCase &c = GetParam();
	std::string b = read_file(options().exe);
	MachO m = macho(b, options().arch);
	std::string path = testing::TempDir() + "zorbel_runner_" +
	    std::to_string(getpid()) + "_" + c.name;
	write_file(path, c.make(b, m), true);
	std::string says = c.says;
	says = replaced(says, "ARCH", options().arch);

	Outcome o = run(command(path, {"guess"}));
	std::remove(path.c_str());

	EXPECT_EQ(o.status, 127);
	EXPECT_EQ(o.out, "");
	EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
}

const RunnerCase cases[] = {
	{"not_macho", not_macho, "not a Mach-O file"},
	{"truncated_load_commands", truncated, "truncated load commands"},
	{"no_slice_for_this_processor", other_slice_only, "has no ARCH slice"},
	{"unknown_import", import_renamed,
	    "unknown import _fputz from /usr/lib/libSystem.B.dylib"},
	{"chained_fixups", chained_fixups, "chained fixups"},
};

// With its preferred address taken, the program slides, its rebases
// applied for real, and runs as it does at home.
TEST(MachORunnerSlide, RunsWhereItsAddressIsTaken)
{
	Outcome o = run(command(options().exe, {"guess"}), Out::captured,
	    {"ZORBEL_RUNNER_OCCUPY=1"});

	EXPECT_EQ(o.out, failure);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MachORunner, testing::ValuesIn(cases),
    [](const testing::TestParamInfo<RunnerCase> &info) { return info.param.name; });

}
