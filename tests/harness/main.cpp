#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "args.h"
#include "executable.h"
#include "format/macho.h"
#include "number.h"
#include "options.h"
#include "own_arch.h"
#include "suites.h"
#include "utf8.h"

namespace {
Options opts;
FileUnderTest file;
}

const Options &
options()
{
	return opts;
}

const FileUnderTest &
under_test()
{
	return file;
}

const Level &
level_under_test()
{
	if (opts.level == nullptr)
		throw SystemFailure("no level under test: give --level=NAME");
	return *opts.level;
}

// The same level as a list of none or one, for suites that take their cases from it: without
// --level they get no cases, and nothing is thrown.
std::vector<Level>
levels_under_test()
{
	if (opts.level == nullptr)
		return {};
	return {*opts.level};
}

namespace {

std::string
hex(const std::string &bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string h;
	// Unsigned, because a plain char may be negative and c >> 4 would then index before the
	// digits. Byte 0xC3 gives "c3".
	for (unsigned char c : bytes) {
		h += digits[c >> 4];
		h += digits[c & 15];
	}
	return h;
}

// A whole number of seconds from 1 to a day, or false.
bool
seconds_of(const std::string &v, int &seconds)
{
	try {
		std::size_t used = 0;
		std::uint64_t n = unsigned_number(v, 10, &used);
		if (used != v.size() || n == 0 || n > 86400)
			return false;
		seconds = static_cast<int>(n);
		return true;
	} catch (const Refusal &) {
		return false;
	}
}


}

// The order is the launcher's words, its options, the program, then the program's arguments. With
// a WASI set each argument goes in hex, so that any byte gets through the launcher's own command
// line; the launcher has to decode it.
std::vector<std::string>
command(const std::string &exe, const std::vector<std::string> &args,
    const std::vector<std::string> &runner_options)
{
	std::vector<std::string> c = opts.launcher;
	if (!opts.wasi.empty())
		c.push_back("--wasi=" + opts.wasi);
	c.insert(c.end(), runner_options.begin(), runner_options.end());
	c.push_back(exe);
	for (const std::string &a : args)
		c.push_back(opts.wasi.empty() ? a : hex(a));
	return c;
}

// An empty result means there is no such command: only the WASI launcher is asked to start a
// program without argv.
std::vector<std::string>
command_without_argv(const std::string &exe)
{
	if (opts.wasi.empty())
		return {};
	return command(exe, {}, {"--no-argv"});
}

std::string
cannot_pass(const std::string &arg)
{
	if (is_utf8(reinterpret_cast<const std::uint8_t *>(arg.data()), arg.size()))
		return "";
	if (opts.windows)
		return "a Windows command line is UTF-16: bytes that are not UTF-8 "
		    "cannot reach a program there";
	if (opts.wasi == "node")
		return "Node's WASI takes arguments as strings: bytes that are not "
		    "UTF-8 cannot reach a program there (the page's WASI takes "
		    "them: the same case passes in the page_wasi tests)";
	return "";
}

// The message as a Windows program's text output gives it, each newline as two bytes: "no\n" is 3
// bytes long and becomes 4.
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


// The harness's exit statuses, as docs/testing.md's table gives every
// tool's: a test failed is GoogleTest's 1.
enum Status { sound = 0, malformed = 2, system_failed = 3, usage_error = 64 };

// The file under test, read once for the whole run, and what it says of
// itself, for what it was not told: its platform, the slice of a universal
// file this machine runs, and the objdump that reads it.  On a refusal or
// a failure of the system, the message, and the status it ends the run with.
std::string
take_from_file(int &status)
{
	try {
		std::string bytes;
		try {
			bytes = read_file(opts.exe);
		} catch (const Refusal &e) {
			throw Refusal(opts.exe + ": " + e.what());
		}
		if (opts.arch.empty() && is_universal(bytes))
			opts.arch = own_arch;
		file = read_under_test(opts.exe, std::move(bytes), opts.arch);
		const Image &im = file.image;
		opts.windows = im.format == Format::pe;
		opts.macos = im.format == Format::macho;
		if (im.format == Format::wasm && opts.wasi.empty())
			opts.wasi = "node";
		if (opts.objdump.empty())
			opts.objdump = file.platform->objdump;
	} catch (const Refusal &e) {
		// The readers' refusals name the file themselves.
		status = malformed;
		return e.what();
	} catch (const SystemFailure &e) {
		status = system_failed;
		return e.what();
	}
	return "";
}

// The harness's options, each once: its name, its value's name (none for
// a flag), what the usage says of it, and what it sets, or why it cannot.
struct Option {
	const char *name, *value;
	std::string help;
	std::string (*take)(const std::string &value);
};

std::string
set_to(std::string &field, const std::string &v)
{
	field = v;
	return "";
}

std::string
set_on(bool &field)
{
	field = true;
	return "";
}

const std::vector<Option> &
option_table()
{
	static const std::vector<Option> table = {
		{"--exe", "PATH", "the built program (required); a path without a slash is "
		    "relative to the current folder",
		    [](const std::string &v) { return set_to(opts.exe, v); }},
		{"--level", "NAME", "the level it is, as tests/levels/NAME.cmake declares it; "
		    "without it, the program is the driver with a stub check",
		    [](const std::string &v) {
			    opts.level = find_level(v);
			    return opts.level ? std::string() : "no level " + v + " is declared "
				"(tests/levels/" + v + ".cmake)";
		    }},
		{"--launcher", "WORD", "a word of the command that runs it (the emulator's), "
		    "repeated for each word",
		    [](const std::string &v) { opts.launcher.push_back(v); return std::string(); }},
		{"--static", nullptr, "an ELF program linked statically (only the platform's "
		    "runtime dynamic); with neither this nor --dynamic, either will do",
		    [](const std::string &) { return set_on(opts.linked_statically); }},
		{"--dynamic", nullptr, "an ELF program linked dynamically with the C library",
		    [](const std::string &) { return set_on(opts.linked_dynamically); }},
		{"--shipped", nullptr, "built as packages are: no debug sections",
		    [](const std::string &) { return set_on(opts.shipped); }},
		{"--objdump", "PATH", "objdump or llvm-objdump to read it with (default: the one "
		    "its platform's row in cmake/zorbel_platforms.cmake names, GNU's as its cross "
		    "toolchain names it)",
		    [](const std::string &v) { return set_to(opts.objdump, v); }},
		{"--arch", "NAME", "the slice of a Mach-O universal file: x86_64 or arm64 "
		    "(default: this machine's)",
		    [](const std::string &v) { return set_to(opts.arch, v); }},
		{"--argc-probe", "PATH", "a program built as the levels are that prints its argc",
		    [](const std::string &v) { return set_to(opts.argc_probe, v); }},
		{"--loader", "WORD", "a word of the command that runs its check from the file, "
		    "repeated for each word",
		    [](const std::string &v) { opts.loader.push_back(v); return std::string(); }},
		{"--wasi", "node|page", "the WASI a WebAssembly program runs with through the "
		    "launcher tests/wasm/run.mjs: Node's (default) or the page's",
		    [](const std::string &v) {
			    return v == "node" || v == "page" ? set_to(opts.wasi, v) :
				"--wasi=" + v + ": neither node nor page";
		    }},
		{"--keep-patched", "DIR", "leave each patched file there, named for its test",
		    [](const std::string &v) { return set_to(opts.keep_patched, v); }},
		{"--found", "FILE", "add a line there for each instruction a solve test patches: "
		    "level, patch, format, processor, file offset, bytes before and after, the "
		    "instructions, and how to find them (packaging/kit/solutions.py reads it)",
		    [](const std::string &v) { return set_to(opts.found, v); }},
		{"--sanitized", nullptr, "the test tools are built with AddressSanitizer",
		    [](const std::string &) { return set_on(opts.sanitized); }},
		{"--any-shape", nullptr, "read a check's shape even where its level is declared "
		    "of another shape (OTHER_SHAPE)",
		    [](const std::string &) { return set_on(opts.any_shape); }},
		{"--read", nullptr, "read the file, refusing it as every run does (status 2), and "
		    "stop there: no test runs",
		    [](const std::string &) { return set_on(opts.read_only); }},
		{"--crafted-into", "DIR", "leave there each file the reader tables (and the Mach-O "
		    "runner's fixtures) craft from the file, named for its row: the fuzz "
		    "workflow's seeds",
		    [](const std::string &v) { return set_to(opts.crafted_into, v); }},
		{"--revalued", "PATH", "the level built again with another first byte of its "
		    "value, which the group revalued holds to the level",
		    [](const std::string &v) { return set_to(opts.revalued, v); }},
		{"--run-limit", "S", "seconds each program the harness runs may take before it is "
		    "killed and its test fails (default 60); once one has been killed, each later "
		    "one is given 5",
		    [](const std::string &v) {
			    return seconds_of(v, opts.run_limit) ? std::string() :
				"--run-limit=" + v + ": no whole number of seconds from 1 to 86400";
		    }},
		{"--suites", "GROUP,...", "the groups of suites to run (" + group_names() +
		    "); by default a level's (" + default_groups(true) + ") with --level, else the "
		    "driver's (" + default_groups(false) + ").  Only the suites for the file's "
		    "format are picked; a case that cannot run here, or is for another format, "
		    "reports skipped and why.",
		    [](const std::string &v) { return set_to(opts.suites, v); }},
	};
	return table;
}

// The usage, from the table: each option, its help wrapped beside it.
std::string
usage()
{
	const std::size_t indent = 21, width = 79;
	std::string u = "\nThe program under test:\n";
	for (const Option &o : option_table()) {
		std::string head = std::string("  ") + o.name + (o.value ? std::string("=") +
		    o.value : "");
		u += head;
		std::size_t column = head.size();
		if (column + 1 > indent) {
			u += "\n";
			column = 0;
		}
		u += std::string(indent - column, ' ');
		column = indent;
		std::istringstream words(o.help);
		bool first = true;
		for (std::string w; words >> w; first = false) {
			if (!first && column + 1 + w.size() > width) {
				u += "\n" + std::string(indent, ' ');
				column = indent;
			} else if (!first) {
				u += " ";
				column++;
			}
			u += w;
			column += w.size();
		}
		u += "\n";
	}
	return u + "Whether it is a Windows, macOS or WebAssembly program is read from the "
	    "file.\nExit status: 0 every test passed (with --read, the file read as sound), 1 "
	    "a\ntest failed, 2 the file is malformed, 3 the system failed, 64 a wrong command\n"
	    "line.\n";
}

// The harness's own options, read before GoogleTest's, whose suites of a
// level take their cases from the level under test.
int
parse(int argc, char *argv[], bool &help)
{
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i], v;
		if (a.rfind("--gtest_", 0) == 0)
			continue;
		if (a == "--help" || a == "-h" || a == "-?") {
			help = true;
			continue;
		}
		const Option *found = nullptr;
		for (const Option &o : option_table())
			if (o.value ? option_value(a, o.name, v) : a == o.name)
				found = &o;
		if (found == nullptr) {
			std::cerr << argv[0] << ": unknown option " << a << "\n" << usage();
			return usage_error;
		}
		if (std::string why = found->take(v); !why.empty()) {
			std::cerr << argv[0] << ": " << why << "\n";
			return usage_error;
		}
	}
	return 0;
}

int
main(int argc, char *argv[])
{
	bool help = false;
	if (int rc = parse(argc, argv, help))
		return rc;
	testing::InitGoogleTest(&argc, argv);
	if (help) {
		// GoogleTest has printed its own options.
		std::cout << usage();
		return 0;
	}
	if (opts.exe.empty()) {
		std::cerr << argv[0] << ": no program to test: give --exe=PATH\n" << usage();
		return usage_error;
	}
	// As execvpe takes them, not looked up in PATH as bare names are.
	for (std::string *path : {&opts.exe, &opts.argc_probe, &opts.revalued})
		if (!path->empty() && path->find('/') == std::string::npos)
			*path = "./" + *path;
	int status = sound;
	if (std::string why = take_from_file(status); !why.empty()) {
		std::cerr << argv[0] << ": " << why << "\n";
		return status;
	}
	if (opts.read_only) {
		std::cout << opts.exe << ": read\n";
		return 0;
	}
	if (std::string missing = suites_not_in_the_table(); !missing.empty()) {
		std::cerr << argv[0] << ": suites in no group of tests/harness/suites.cpp, "
		    "which nothing would run: " << missing << "\n";
		return usage_error;
	}
	// A filter given picks the cases itself; else the groups do.
	if (GTEST_FLAG_GET(filter) == "*") {
		std::string error;
		GTEST_FLAG_SET(filter, filter_for(opts.suites, error));
		if (!error.empty()) {
			std::cerr << argv[0] << ": --suites=" << opts.suites << ": " << error << "\n";
			return usage_error;
		}
	}
	// Each run's own: what an earlier one found is gone.
	if (!opts.found.empty()) {
		std::string dir = opts.found.substr(0, opts.found.rfind('/') + 1);
		if (!dir.empty() && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
			std::cerr << argv[0] << ": cannot make " << dir << ": " << std::strerror(errno) << "\n";
			return system_failed;
		}
		if (!std::ofstream(opts.found, std::ios::trunc)) {
			std::cerr << argv[0] << ": cannot write " << opts.found << ": " <<
			    std::strerror(errno) << "\n";
			return system_failed;
		}
	}
	skip_what_does_not_apply();
	int rc = RUN_ALL_TESTS();
	// A filter that selects nothing must not pass for a green run.
	if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
		std::cerr << "no test selected\n";
		return 1;
	}
	return rc;
}
