// check, called in-process on candidates whose last byte is the last one
// before an unreadable page: it reads exactly up to the first difference
// (one byte less placed, and it faults), and it writes nothing (the page it
// reads is read-only).

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "driver.h"
#include "overread.h"
#include "overread_cases.h"

namespace {

const Level *overread_level = nullptr;

// A read-only page holding bytes at its very end, then an unreadable one.
struct BeforeGuard {
	explicit BeforeGuard(const std::string &bytes)
	{
		map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (map == MAP_FAILED)
			return;
		char *guard = static_cast<char *>(map) + page;
		std::memcpy(guard - bytes.size(), bytes.data(), bytes.size());
		mprotect(map, page, PROT_READ);
		mprotect(guard, page, PROT_NONE);
		candidate = guard - bytes.size();
	}
	~BeforeGuard()
	{
		if (map != MAP_FAILED)
			munmap(map, 2 * page);
	}
	BeforeGuard(const BeforeGuard &) = delete;
	BeforeGuard &operator=(const BeforeGuard &) = delete;

	const long page = sysconf(_SC_PAGESIZE);
	void *map = MAP_FAILED;
	const char *candidate = nullptr;
};

std::vector<ReadCase>
cases()
{
	return overread_level ? overread_cases(*overread_level) : std::vector<ReadCase>{};
}

class Overread : public testing::TestWithParam<ReadCase> {};

TEST_P(Overread, ReadsUpToFirstDifferenceAndRejects)
{
	BeforeGuard g(GetParam().reads);
	ASSERT_NE(g.candidate, nullptr);

	EXPECT_EQ(check(g.candidate), 0);
}

TEST_P(Overread, NeedsItsLastByte)
{
	const std::string &reads = GetParam().reads;
	BeforeGuard g(reads.substr(0, reads.size() - 1));
	ASSERT_NE(g.candidate, nullptr);

	EXPECT_EXIT(check(g.candidate), testing::KilledBySignal(SIGSEGV), "");
}

INSTANTIATE_TEST_SUITE_P(Candidates, Overread,
    testing::ValuesIn(cases()),
    [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Overread);

}

int
run_overread_tests(int argc, char *argv[], const char *level)
{
	overread_level = find_level(level);
	if (overread_level == nullptr) {
		std::cerr << argv[0] << ": no level " << level << " is declared (tests/levels/"
		    << level << ".cmake)\n";
		return 2;
	}
	testing::InitGoogleTest(&argc, argv);
	int rc = RUN_ALL_TESTS();
	if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
		std::cerr << "no test selected\n";
		return 1;
	}
	return rc;
}
