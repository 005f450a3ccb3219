// How the harness starts a program, on its failure paths: a program that
// cannot be started costs it no descriptor, whichever way its output goes,
// since one run of the harness starts hundreds.  And the files it makes:
// never through a name that was there before.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "executable.h"
#include "objdump.h"
#include "options.h"
#include "run.h"
#include "scratch.h"

namespace {

std::size_t
open_descriptors()
{
	std::size_t n = 0;
	DIR *d = opendir("/proc/self/fd");
	if (d == nullptr)
		return 0;
	while (readdir(d) != nullptr)
		n++;
	closedir(d);
	return n;
}

class Spawn : public testing::TestWithParam<Out> {};

TEST_P(Spawn, ClosesWhatItOpensWhenAProgramCannotStart)
{
	std::size_t before = open_descriptors();
	ASSERT_GT(before, 0u) << "no /proc/self/fd to count descriptors in";
	for (int i = 0; i < 20; i++)
		EXPECT_THROW(run({"/nonexistent/zorbel program"}, GetParam()), SystemFailure);
	EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Out, Spawn, testing::Values(Out::captured, Out::closed, Out::full,
    Out::broken_pipe, Out::size_limit));

// A program that never ends is killed at the run's limit, and its run says
// so; so is a level whose check never returns, each of its runs failing in
// turn, named, and the harness ending well within its own limit.
TEST(SpawnLimit, KillsAProgramThatNeverEnds)
{
	auto from = std::chrono::steady_clock::now();
	Outcome o = run({"sleep", "600"});
	auto took = std::chrono::steady_clock::now() - from;
	EXPECT_EQ(o.status, -1);
	EXPECT_EQ(o.signal, SIGKILL);
	EXPECT_EQ(o.err, "(killed: sleep had not ended after " + std::to_string(run_limit()) +
	    " s)\n");
	EXPECT_LT(took, std::chrono::seconds(run_limit() + 10));
}

TEST(SpawnLimit, FailsEachRunOfALevelWhoseCheckNeverReturns)
{
	const FileUnderTest &f = under_test();
	if (!runs_here(f.image) || f.image.machine != Machine::x86_64)
		GTEST_SKIP() << "a branch to itself is written here for x86-64 programs this "
		    "machine runs";
	const Level &level = options().level ? *options().level : declared_levels().at(0);
	Check check = read_check(options().objdump, f);
	ASSERT_FALSE(check.listing.empty());
	std::string bytes = f.bytes;
	bytes.replace(file_offset(f.image, check.listing[0].addr), 2, "\xEB\xFE");	// jmp .
	std::string copy = scratch(level.name + " whose check hangs");
	write_new_file(copy, bytes, true);
	std::vector<std::string> command = {"--exe=" + copy, "--level=" + level.name,
	    "--suites=runs", "--run-limit=1", "--objdump=" + options().objdump};
	for (const std::string &w : options().launcher)
		command.push_back("--launcher=" + w);
	Outcome o = run_harness(command, 300);
	std::remove(copy.c_str());
	EXPECT_EQ(o.status, 1) << o.out << o.err;
	EXPECT_NE(o.out.find("[  FAILED  ] Level/Runs.RejectsWithFailureMessageOnly/expected_value,"),
	    std::string::npos) << o.out;
	EXPECT_NE(o.out.find("(killed: " + copy + " had not ended after 1 s)"), std::string::npos)
	    << o.out;
}

// What the harness reads as the file under test is a regular file of
// bounded size, or refused with the path and why: never read without end
// nor waited on.
struct NoFileRow {
	const char *name;
	std::function<std::string()> make;	// its path
	const char *says;
};

void
PrintTo(const NoFileRow &r, std::ostream *os)
{
	*os << r.name;
}

class ReadFile : public testing::TestWithParam<NoFileRow> {};

TEST_P(ReadFile, RefusesWhatIsNoRegularFileOfItsSize)
{
	std::string path = GetParam().make();
	try {
		read_file(path);
		ADD_FAILURE() << path << " was read";
	} catch (const Refusal &e) {
		EXPECT_EQ(std::string(e.what()), GetParam().says);
	}
	Outcome o = run_harness({"--exe=" + path, "--level=" + declared_levels().at(0).name,
	    "--read"}, 60);
	EXPECT_EQ(o.status, 2);
	EXPECT_EQ(o.err.substr(o.err.find(": ") + 2), path + ": " + GetParam().says + "\n");
}

const NoFileRow no_files[] = {
	{"folder", [] {
		std::string d = scratch("a folder");
		mkdir(d.c_str(), 0700);
		return d;
	}, "a folder, where a regular file is due"},
	{"fifo_with_no_writer", [] {
		std::string p = scratch("a fifo");
		mkfifo(p.c_str(), 0600);
		return p;
	}, "a FIFO, where a regular file is due"},
	{"endless_device", [] { return std::string("/dev/zero"); },
	    "a character device, where a regular file is due"},
	{"larger_than_it_may_be", [] {
		std::string p = scratch("too large");
		write_new_file(p, "", false);
		EXPECT_EQ(truncate(p.c_str(), static_cast<off_t>(largest_file + 1)), 0);
		return p;
	}, "268435457 bytes, more than the 256 MiB a file read here may have"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReadFile, testing::ValuesIn(no_files),
    [](const testing::TestParamInfo<NoFileRow> &i) { return i.param.name; });

// A --found file the harness cannot make ends it as the system's failure,
// saying why, before any test runs.
TEST(SpawnTemp, EndsWhenItCannotMakeItsFoundFile)
{
	Outcome o = run_harness({"--exe=" + options().exe, "--level=" +
	    declared_levels().at(0).name, "--found=/proc/self/zorbel/found.txt"}, 60);
	EXPECT_EQ(o.status, 3) << o.out << o.err;
	EXPECT_NE(o.err.find(": cannot make /proc/self/zorbel/: "), std::string::npos) << o.err;
	EXPECT_EQ(o.out.find("[ RUN"), std::string::npos) << o.out;
}

// The harness's own exit statuses, as docs/testing.md's table gives them:
// a wrong command line 64, with the usage where the option is unknown, a
// file the system cannot give 3.
struct StatusRow {
	const char *name;
	std::vector<std::string> args;
	int status;
	const char *says;
};

void
PrintTo(const StatusRow &r, std::ostream *os)
{
	*os << r.name;
}

class HarnessStatus : public testing::TestWithParam<StatusRow> {};

TEST_P(HarnessStatus, IsTheTablesAndSaysWhy)
{
	Outcome o = run_harness(GetParam().args, 60);
	EXPECT_EQ(o.status, GetParam().status) << o.err;
	EXPECT_NE(o.err.find(GetParam().says), std::string::npos) << o.err;
	EXPECT_EQ(o.out.find("[ RUN"), std::string::npos) << o.out;
}

const StatusRow statuses[] = {
	{"unknown_option", {"--exe=x", "--bogus"}, 64, "unknown option --bogus\n\nThe program "
	    "under test:\n  --exe=PATH"},
	{"no_program", {}, 64, "no program to test: give --exe=PATH"},
	{"undeclared_level", {"--exe=x", "--level=nope"}, 64, "no level nope is declared"},
	{"run_limit_of_0", {"--exe=x", "--run-limit=0"}, 64, "--run-limit=0: no whole number"},
	{"no_such_file", {"--exe=/nonexistent/zorbel"}, 3, "cannot read /nonexistent/zorbel: "
	    "No such file or directory"},
	{"a_folder", {"--exe=/"}, 2, "/: a folder, where a regular file is due"},
};

INSTANTIATE_TEST_SUITE_P(Rows, HarnessStatus, testing::ValuesIn(statuses),
    [](const testing::TestParamInfo<StatusRow> &i) { return i.param.name; });

// What a program writes is kept in the run's own folder, under TMPDIR:
// none of it in the system's /tmp when TMPDIR names another.
TEST(SpawnTemp, KeepsWhatAProgramWritesUnderTmpdir)
{
	const char *tmp = std::getenv("TMPDIR");
	if (tmp == nullptr || *tmp == '\0')
		GTEST_SKIP() << "no TMPDIR given";
	EXPECT_EQ(scratch("x").rfind(std::string(tmp) + "/", 0), 0u) << scratch("x");
	Outcome o = run({"sh", "-c", "ls -l /proc/$$/fd/1 /proc/$$/fd/2"});
	EXPECT_EQ(o.status, 0) << o.err;
	std::size_t kept = 0;
	for (std::size_t at = 0; (at = o.out.find("-> " + std::string(tmp) + "/", at)) !=
	    std::string::npos; at++)
		kept++;
	EXPECT_EQ(kept, 2u) << "stdout and stderr, each a file under TMPDIR: " << o.out;
}

// A name in the run's folder that is there already, a link above all, is
// not written through: the file it points to stays as it was.
TEST(Scratch, WritesNoFileThroughANameTakenBefore)
{
	std::string target = scratch("target"), planted = scratch("planted");
	write_new_file(target, "as it was", false);
	ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
	EXPECT_THROW(write_new_file(planted, "written through", false), SystemFailure);
	EXPECT_THROW(write_new_file(target, "written over", false), SystemFailure);
	EXPECT_EQ(read_file(target), "as it was");
	std::remove(planted.c_str());
	std::remove(target.c_str());
}

}
