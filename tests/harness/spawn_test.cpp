// How the harness starts a program, on its failure paths: a program that
// cannot be started costs it no descriptor, whichever way its output goes,
// since one run of the harness starts hundreds.

#include <dirent.h>

#include <gtest/gtest.h>

#include "run.h"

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

}
