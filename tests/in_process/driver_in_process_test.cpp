// The driver's own source, its main renamed, called in-process with a
// check that records its calls: so that argument vectors no kernel here
// hands a program can be tried, argc 0 first.  Linux since 5.18 starts a
// program given no arguments with one empty argument; an older kernel,
// and others, start it with argc 0 and argv[0] NULL, the environment
// strings right after.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "driver.h"
#include "options.h"

int zorbel_driver_main(int argc, char *argv[]);

namespace {

std::vector<const char *> calls;
int verdict;

struct Case {
	const char *name;
	// Without its closing NULL; argc counts the arguments before the
	// first NULL, as a kernel sets it.
	std::vector<const char *> argv;
	int verdict;			// what check returns, if called
	int called;			// argv index check must be given, or -1
	bool accepted;
};

void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

// Standard output of the call, from a file put on descriptor 1 for it.
struct Captured {
	std::string out;
	int status;
};

Captured
call_main(int argc, std::vector<char *> argv)
{
	std::fflush(stdout);
	FILE *f = std::tmpfile();
	int saved = dup(1);
	dup2(fileno(f), 1);
	Captured c;
	c.status = zorbel_driver_main(argc, argv.data());
	std::fflush(stdout);
	dup2(saved, 1);
	close(saved);
	std::rewind(f);
	for (int ch; (ch = std::fgetc(f)) != EOF;)
		c.out += static_cast<char>(ch);
	std::fclose(f);
	return c;
}

class DriverInProcess : public testing::TestWithParam<Case> {};

TEST_P(DriverInProcess, CallsCheckOnlyWithACandidate)
{
	const Case &c = GetParam();
	std::vector<std::string> strings;
	for (const char *a : c.argv)
		strings.emplace_back(a ? a : "");
	std::vector<char *> argv;
	for (std::size_t i = 0; i < c.argv.size(); i++)
		argv.push_back(c.argv[i] ? strings[i].data() : nullptr);
	argv.push_back(nullptr);
	calls.clear();
	verdict = c.verdict;

	int argc = std::find(c.argv.begin(), c.argv.end(), nullptr) - c.argv.begin();
	Captured r = call_main(argc, argv);

	EXPECT_EQ(r.out, c.accepted ? success : failure);
	EXPECT_EQ(r.status, c.accepted ? 0 : 1);
	if (c.called < 0) {
		EXPECT_TRUE(calls.empty()) << "check called on \"" << calls[0] << "\"";
	} else {
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0], argv[c.called]) << "not the argument itself";
	}
}

const Case cases[] = {
	{"argc_0_environment_after_argv", {nullptr, "X=1"}, 1, -1, false},
	{"argc_0_nothing_after_argv", {nullptr}, 1, -1, false},
	{"program_name_only", {"level"}, 1, -1, false},
	{"candidate_accepted", {"level", "guess"}, 1, 1, true},
	{"candidate_accepted_by_minus_one", {"level", "guess"}, -1, 1, true},
	{"candidate_rejected", {"level", "guess"}, 0, 1, false},
	{"empty_candidate", {"level", ""}, 1, 1, true},
	{"arguments_after_the_candidate", {"level", "guess", "more"}, 0, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Vectors, DriverInProcess, testing::ValuesIn(cases),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

}

int
check(const char *candidate)
{
	calls.push_back(candidate);
	return verdict;
}
