// How the harness starts a program, on its failure paths: a program that
// cannot be started costs it no descriptor, whichever way its output goes,
// since one run of the harness starts hundreds.  And the files it makes:
// never through a name that was there before.

#include <cstdio>
#include <stdexcept>

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "executable.h"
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
		EXPECT_THROW(run({"/nonexistent/zorbel program"}, GetParam()), std::runtime_error);
	EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Out, Spawn, testing::Values(Out::captured, Out::closed, Out::full,
    Out::broken_pipe, Out::size_limit));

// A name in the run's folder that is there already, a link above all, is
// not written through: the file it points to stays as it was.
TEST(Scratch, WritesNoFileThroughANameTakenBefore)
{
	std::string target = scratch("target"), planted = scratch("planted");
	write_new_file(target, "as it was", false);
	ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
	EXPECT_THROW(write_new_file(planted, "written through", false), std::runtime_error);
	EXPECT_THROW(write_new_file(target, "written over", false), std::runtime_error);
	EXPECT_EQ(read_file(target), "as it was");
	std::remove(planted.c_str());
	std::remove(target.c_str());
}

}
