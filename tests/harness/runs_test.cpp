// Runs of a built level: whatever the candidate and wherever its output
// goes, a level writes exactly the failure message, nothing to stderr, and
// ends with status 1.

#include <gtest/gtest.h>

#include "options.h"
#include "run.h"

namespace {

struct RunCase {
	std::string name;
	std::vector<std::string> args;
	Out out = Out::captured;
	bool longest = false;	// the first argument padded to the longest
};

void
PrintTo(const RunCase &c, std::ostream *os)
{
	*os << c.name;
}

// The longest candidate the platform delivers: Linux takes no argument
// over 128 KiB with its NUL; Windows no command line over 32,767 units, the
// program's path included.  A WebAssembly level's candidate goes to its
// runner in hex, twice as long, on a Linux command line.
std::size_t
longest_argument()
{
	if (!options().wasi.empty())
		return 64 * 1024 - 1;
	return options().windows ? 32000 : 128 * 1024 - 1;
}

// The cases of the level under test.  Past a run of reachable positions,
// no byte can meet the next: the run alone, and the run followed by bytes
// that would meet it were the widening otherwise.
std::vector<RunCase>
runs()
{
	std::vector<Level> under_test = levels_under_test();
	if (under_test.empty())
		return {};
	const Level &level = under_test[0];
	const std::string &v = level.value;
	std::string wrong_first = v;
	wrong_first[0] ^= 0x01;

	std::vector<RunCase> cases = {
		{"expected_value", {v}},
		{"expected_value_with_tail", {v + "tail"}},
		{"empty", {""}},
		{"wrong_first_byte", {wrong_first}},
		{"bytes_outside_ascii", {"\xC3\xA9\xFF\x80\xF0\x9F\x92\x80"}},
		// No UTF-8 though they look it, each alone: a surrogate's bytes,
		// and a slash's in three, which only a runtime of bytes hands over.
		{"surrogate", {"\xED\xA0\x80"}},
		{"overlong", {"\xE0\x80\xAF"}},
		{"longest_argument", {v}, Out::captured, true},
		{"extra_arguments", {v, v, "--help"}},
		{"no_argument", {}},
		{"stdout_closed", {v}, Out::closed},
		{"stdout_full", {v}, Out::full},
		{"stdout_broken_pipe", {v}, Out::broken_pipe},
		{"stdout_past_file_size_limit", {v}, Out::size_limit},
		{"no_argument_stdout_past_file_size_limit", {}, Out::size_limit},
	};
	if (level.reachable < v.size()) {
		const std::string run = v.substr(0, level.reachable);
		cases.push_back({"reachable_run_alone", {run}});
		cases.push_back({"reachable_run_then_two_byte_character", {run + "\xC3\xA9"}});
		cases.push_back({"reachable_run_then_sign_extended_lead", {run + "\xFF\xF0"}});
	}
	return cases;
}

class Runs : public testing::TestWithParam<RunCase> {};

TEST_P(Runs, RejectsWithFailureMessageOnly)
{
	const RunCase &c = GetParam();
	if (c.out == Out::size_limit && options().windows)
		GTEST_SKIP() << no_size_limit_signal;
	// Wine hands a Windows level such bytes changed, and it rejects
	// them all the same; Node's WASI does not run a level given them.
	for (const std::string &a : c.args)
		if (std::string why = cannot_pass(a); !why.empty() && !options().windows)
			GTEST_SKIP() << why;
	auto args = c.args;
	if (c.longest)
		args[0].resize(longest_argument(), 'A');
	Outcome o = run(command(options().exe, args), c.out);

	EXPECT_EQ(o.signal, 0);
	EXPECT_EQ(o.status, 1);
	EXPECT_EQ(o.err, "");
	if (c.out == Out::captured) {
		EXPECT_EQ(o.out, as_written(failure));
	}
	if (c.out == Out::size_limit) {
		EXPECT_EQ(o.out, "") << "the limit did not hold";
	}
}

std::string
case_name(const testing::TestParamInfo<RunCase> &info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Level, Runs, testing::ValuesIn(runs()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Runs);

}
