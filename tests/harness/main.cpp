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

const char usage[] = R"(
The program under test:
  --exe=PATH         the built program (required); a path without a slash
                     is relative to the current folder
  --launcher=WORD    a word of the command that runs it (the emulator's),
                     repeated for each word
  --windows          a Windows program: text-mode stdout, UTF-16 command line
  --static           linked statically: only the platform's runtime is dynamic
  --shipped          built as packages are: no debug sections
  --objdump=PATH     objdump or llvm-objdump to read it with (default objdump)
  --arch=NAME        the slice of a Mach-O universal file: x86_64 or arm64
  --argc-probe=PATH  a program built as the levels are that prints its argc
  --macos            a macOS level: Mach-O, loading libSystem
  --loader=WORD      a word of the command that runs its check from the file,
                     repeated for each word
)";

int
main(int argc, char *argv[])
{
	testing::InitGoogleTest(&argc, argv);
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 ||
		    std::strcmp(a, "-?") == 0) {
			// GoogleTest has printed its own options.
			std::cout << usage;
			return 0;
		}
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
		else if (std::strncmp(a, "--arch=", 7) == 0)
			opts.arch = a + 7;
		else if (std::strncmp(a, "--argc-probe=", 13) == 0)
			opts.argc_probe = a + 13;
		else if (std::strcmp(a, "--macos") == 0)
			opts.macos = true;
		else if (std::strncmp(a, "--loader=", 9) == 0)
			opts.loader.push_back(a + 9);
		else {
			std::cerr << argv[0] << ": unknown option " << a << "\n" << usage;
			return 2;
		}
	}
	if (opts.exe.empty()) {
		std::cerr << argv[0] << ": no program to test: give --exe=PATH\n" << usage;
		return 2;
	}
	// As posix_spawn takes them, not looked up in PATH as bare names are.
	for (std::string *path : {&opts.exe, &opts.argc_probe})
		if (!path->empty() && path->find('/') == std::string::npos)
			*path = "./" + *path;
	int rc = RUN_ALL_TESTS();
	// A filter that selects nothing must not pass for a green run.
	if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
		std::cerr << "no test selected\n";
		return 1;
	}
	return rc;
}
