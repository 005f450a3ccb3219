// The driver, linked with a check whose verdict the test sets: the message
// and the status follow the verdict alone, and the candidate reaches check
// as the very bytes of the first argument.

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "options.h"
#include "run.h"

namespace {

// The verdict travels to the linked check as a NAME=value entry in the last argument of run():
// verdict(-1) gives ZORBEL_VERDICT=-1.
std::string
verdict(long v)
{
	return "ZORBEL_VERDICT=" + std::to_string(v);
}

struct VerdictCase {
	long verdict;
	bool accepted;
};

void
PrintTo(const VerdictCase &c, std::ostream *os)
{
	*os << "verdict " << c.verdict;
}

class DriverVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(DriverVerdict, DecidesMessageAndStatus)
{
	auto [v, accepted] = GetParam();
	Outcome o = run(command(options().exe, {"guess"}), Out::captured, {verdict(v)});

	EXPECT_EQ(o.out, as_written(accepted ? success : failure));
	EXPECT_EQ(o.status, accepted ? 0 : 1);
	// An exact match, so a second call of check, an added newline or a stray diagnostic on stderr
	// would fail here as well.
	EXPECT_EQ(o.err, "guess");
}

// Only 0 rejects. The values -1 and INT_MIN would expose a driver that asks for a positive
// verdict, and INT_MAX one that asks for exactly 1. Both parameterized suites below draw on this
// table.
const VerdictCase verdicts[] = {
	{1, true}, {-1, true}, {INT_MIN, true}, {INT_MAX, true}, {0, false},
};

INSTANTIATE_TEST_SUITE_P(Verdicts, DriverVerdict, testing::ValuesIn(verdicts));

struct UnwritableCase {
	VerdictCase verdict;
	Out out;
};

// Crosses the five verdicts with the four kinds of unwritable stdout, 20 cases in all;
// Out::captured is left out because there the message can be written.
std::vector<UnwritableCase>
unwritable_cases()
{
	std::vector<UnwritableCase> cases;
	for (const VerdictCase &v : verdicts)
		for (Out out : {Out::closed, Out::full, Out::broken_pipe, Out::size_limit})
			cases.push_back({v, out});
	return cases;
}

const char *
stdout_name(Out out)
{
	switch (out) {
	case Out::captured: return "captured";
	case Out::closed: return "closed";
	case Out::full: return "full";
	case Out::broken_pipe: return "broken_pipe";
	case Out::size_limit: return "size_limit";
	}
	return "?";
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, and no name twice,
// so the minus sign is spelled out: -1 with a closed stdout becomes verdict_minus1_stdout_closed.
std::string
unwritable_name(const testing::TestParamInfo<UnwritableCase> &info)
{
	std::string v = std::to_string(info.param.verdict.verdict);
	if (v[0] == '-')
		v.replace(0, 1, "minus");
	return "verdict_" + v + "_stdout_" + stdout_name(info.param.out);
}

void
PrintTo(const UnwritableCase &c, std::ostream *os)
{
	*os << "verdict " << c.verdict.verdict << ", stdout " << stdout_name(c.out);
}

class DriverUnwritable : public testing::TestWithParam<UnwritableCase> {};

TEST_P(DriverUnwritable, StatusFollowsVerdict)
{
	auto [vc, out] = GetParam();
	if (out == Out::size_limit && options().windows)
		GTEST_SKIP() << no_size_limit_signal;
	Outcome o = run(command(options().exe, {"guess"}), out, {verdict(vc.verdict)});

	// On POSIX systems a write to a broken pipe or past the file size limit raises SIGPIPE or
	// SIGXFSZ, which kill the process by default. The driver has to outlive them to return a
	// status at all.
	EXPECT_EQ(o.signal, 0);
	EXPECT_EQ(o.status, vc.accepted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, DriverUnwritable,
    testing::ValuesIn(unwritable_cases()), unwritable_name);

class DriverCandidate : public testing::TestWithParam<std::string> {};

TEST_P(DriverCandidate, ReachesCheckUnchanged)
{
	if (std::string why = cannot_pass(GetParam()); !why.empty())
		GTEST_SKIP() << why;
	// The extra argument shows that the first one alone is the candidate.
	Outcome o = run(command(options().exe, {GetParam(), "second"}),
	    Out::captured, {verdict(1)});

	EXPECT_EQ(o.err, GetParam());
	EXPECT_EQ(o.out, as_written(success));
	EXPECT_EQ(o.status, 0);
}

// The empty string is still a candidate, unlike the missing one below. The last value is not valid
// UTF-8, so a conversion on the way to check would show.
INSTANTIATE_TEST_SUITE_P(Bytes, DriverCandidate, testing::Values(
    "", "plain", " spaces  and\ttabs ", "\xC3\xA9t\xC3\xA9",
    "\xF0\x9F\x91\xBE", "\x01\x7F\x80\xBF\xFE\xFF"));

TEST(DriverNoCandidate, RejectsWithoutCallingCheck)
{
	// The verdict would accept, so a rejection with nothing on stderr can only come from the
	// driver itself.
	Outcome o = run(command(options().exe, {}), Out::captured, {verdict(1)});

	EXPECT_EQ(o.out, as_written(failure));
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 1);
}

// Only where a program can be started with argc 0 at all: the probe says,
// or the WebAssembly runner, which builds the argument vector itself.
TEST(DriverNoCandidate, EmptyArgumentVector)
{
	if (options().wasi == "node")
		GTEST_SKIP() << "Node's WASI answers args_get with an error when "
		    "argc is 0, and the C library exits 71 before main: argc 0 is "
		    "tested through the page's WASI, in driver.page_wasi";
	if (std::vector<std::string> c = command_without_argv(options().exe); !c.empty()) {
		Outcome o = run(c, Out::captured, {verdict(1)});
		EXPECT_EQ(o.out, failure);
		EXPECT_EQ(o.err, "");
		EXPECT_EQ(o.status, 1);
		return;
	}
	if (!options().launcher.empty())
		GTEST_SKIP() << "a launcher always passes the program's name";
	ASSERT_FALSE(options().argc_probe.empty()) << "no --argc-probe given";
	// The probe is started in the same way as the driver will be, so its output tells whether argc
	// 0 survives the kernel before the driver is judged by it.
	Outcome probe = run_without_argv(options().argc_probe);
	ASSERT_EQ(probe.status, 0);
	if (probe.out == "1")
		GTEST_SKIP() << "this kernel starts a program given no arguments "
		    "with one empty argument (as Linux does since 5.18): argc 0 "
		    "cannot be made here";
	ASSERT_EQ(probe.out, "0") << "the probe printed no argc it could have";
	Outcome o = run_without_argv(options().exe, {verdict(1)});

	EXPECT_EQ(o.out, failure);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 1);
}

}
