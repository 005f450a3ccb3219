// The harness's own retry of a Wine start failure, through a stand-in for
// Wine that fails to start the program a given number of times first, as
// Wine does about once in 8,000 starts.

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "binary.h"
#include "run.h"

namespace {

const char stand_in[] = R"(#!/bin/sh
# stand-in COUNTER FAILURES PRINTS: fails to start FAILURES times, then runs.
n=$(cat "$1" 2>/dev/null || echo 0)
echo $((n + 1)) > "$1"
if [ "$n" -lt "$2" ]; then
	[ "$3" = prints ] && printf 'partial'
	echo "err:virtual:virtual_alloc_first_teb wine_anon_mmap failed to map the shared user data: c0000018" >&2
	exit 1
fi
printf 'ran'
exit 0
)";

struct WineCase {
	const char *name;
	int failures;
	bool prints;		// the failed run wrote to stdout first
	int starts;		// how many times the harness starts it
	bool ran;
};

void
PrintTo(const WineCase &c, std::ostream *os)
{
	*os << c.name;
}

class WineStart : public testing::TestWithParam<WineCase> {};

TEST_P(WineStart, RetriedAtMostTwiceAndOnlyIfNothingWasWritten)
{
	const WineCase &c = GetParam();
	std::string dir = testing::TempDir() + "zorbel_wine_" + std::to_string(getpid());
	std::string script = dir + "_stand_in", counter = dir + "_starts";
	write_file(script, stand_in, true);
	std::remove(counter.c_str());

	Outcome o = run({"/bin/sh", script, counter, std::to_string(c.failures),
	    c.prints ? "prints" : "quiet"});
	int starts = std::stoi(read_file(counter));
	std::remove(script.c_str());
	std::remove(counter.c_str());

	EXPECT_EQ(starts, c.starts);
	EXPECT_EQ(o.status, c.ran ? 0 : 1);
	EXPECT_EQ(o.out, c.ran ? "ran" : c.prints ? "partial" : "");
}

const WineCase cases[] = {
	{"starts_at_once", 0, false, 1, true},
	{"fails_once", 1, false, 2, true},
	{"fails_twice", 2, false, 3, true},
	{"fails_three_times", 3, false, 3, false},
	{"fails_after_writing", 1, true, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, WineStart, testing::ValuesIn(cases),
    [](const testing::TestParamInfo<WineCase> &info) { return info.param.name; });

}
