#include <cstring>
#include <iostream>

#include <gtest/gtest.h>

#include "options.h"

namespace {
Options opts;
}

const Options &
options()
{
	return opts;
}

std::vector<std::string>
command(const std::string &exe, const std::vector<std::string> &args)
{
	std::vector<std::string> c = opts.launcher;
	c.push_back(exe);
	c.insert(c.end(), args.begin(), args.end());
	return c;
}

std::string
as_written(const std::string &message)
{
	if (!opts.windows)
		return message;
	std::string s;
	for (char c : message)
		s += c == '\n' ? std::string("\r\n") : std::string(1, c);
	return s;
}

int
main(int argc, char *argv[])
{
	testing::InitGoogleTest(&argc, argv);
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (std::strncmp(a, "--exe=", 6) == 0)
			opts.exe = a + 6;
		else if (std::strncmp(a, "--launcher=", 11) == 0)
			opts.launcher.push_back(a + 11);
		else if (std::strcmp(a, "--windows") == 0)
			opts.windows = true;
		else if (std::strcmp(a, "--static") == 0)
			opts.linked_statically = true;
		else if (std::strcmp(a, "--shipped") == 0)
			opts.shipped = true;
		else if (std::strncmp(a, "--objdump=", 10) == 0)
			opts.objdump = a + 10;
		else {
			std::cerr << "unknown option " << a << "\n";
			return 2;
		}
	}
	int rc = RUN_ALL_TESTS();
	// A filter that selects nothing must not pass for a green run.
	if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
		std::cerr << "no test selected\n";
		return 1;
	}
	return rc;
}
