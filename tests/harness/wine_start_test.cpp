// The harness's own retry of a Wine start failure, through a stand-in for
// Wine that fails to start the program a given number of times first, as
// Wine does about once in 8,000 starts.

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "objdump.h"
#include "run.h"
#include "scratch.h"
#include "number.h"

namespace {

const char stand_in[] = R"(#!/bin/sh
# stand-in COUNTER FAILURES MODE: fails to start FAILURES times, then runs.
# MODE prints: writes to stdout before it fails; noisy: reports Wine's
# error on every start, and still runs once the failures are done.
n=$(cat "$1" 2>/dev/null || echo 0)
echo $((n + 1)) > "$1"
if [ "$n" -lt "$2" ] || [ "$3" = noisy ]; then
	[ "$3" = prints ] && printf 'partial'
	echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2
	[ "$n" -lt "$2" ] && exit 1
fi
printf 'own' >&2
printf 'ran'
exit 0
)";

struct WineCase {
	const char *name;
	int failures;
	const char *mode;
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
	std::string script = scratch("wine_stand_in"), counter = scratch("wine_starts");
	std::remove(script.c_str());
	std::remove(counter.c_str());
	write_new_file(script, stand_in, true);

	Outcome o = run({"/bin/sh", script, counter, std::to_string(c.failures), c.mode});
	int starts = static_cast<int>(signed_number(read_file(counter)));
	std::remove(script.c_str());
	std::remove(counter.c_str());

	EXPECT_EQ(starts, c.starts);
	EXPECT_EQ(o.status, c.ran ? 0 : 1);
	if (c.ran) {
		EXPECT_EQ(o.out, "ran");
		EXPECT_EQ(o.err, "own") << "Wine's error left in the program's stderr";
	} else if (std::string(c.mode) == "prints") {
		// The program ran, and Wine's error is no part of what it wrote.
		EXPECT_EQ(o.out, "partial");
		EXPECT_EQ(o.err, "");
	} else {
		EXPECT_EQ(o.out, "");
		EXPECT_NE(o.err.find("err:virtual:"), std::string::npos)
		    << "a run given up on must say why";
	}
}

const WineCase cases[] = {
	{"starts_at_once", 0, "quiet", 1, true},
	{"fails_once", 1, "quiet", 2, true},
	{"fails_twice", 2, "quiet", 3, true},
	{"fails_three_times", 3, "quiet", 3, false},
	{"fails_after_writing", 1, "prints", 1, false},
	{"reports_and_runs", 0, "noisy", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, WineStart, testing::ValuesIn(cases),
    [](const testing::TestParamInfo<WineCase> &info) { return info.param.name; });

}
