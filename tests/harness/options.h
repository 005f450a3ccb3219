#ifndef ZORBEL_TESTS_OPTIONS_H
#define ZORBEL_TESTS_OPTIONS_H

#include <string>
#include <vector>

#include "facts.inc"
#include "levels.h"

// The program under test and how to run it, from the command line
// (main.cpp's usage says what each is); what the file itself says, its
// platform above all, is taken from the file.
struct Options {
	std::string exe;
	std::vector<std::string> launcher;	// the emulator's command line
	// A Windows program: its text-mode stdout writes each line feed as
	// CR LF, and its whole command line holds at most 32,767 UTF-16 units.
	bool windows = false;
	// How an ELF program is linked, if told: statically (only the
	// platform's runtime is dynamic), or dynamically with the C library.
	bool linked_statically = false, linked_dynamically = false;
	bool shipped = false;		// built as packages are: no debug sections
	std::string objdump;	// by default the one the file's platform row names
	std::string arch;		// the slice of a universal file: x86_64, arm64
	std::string argc_probe;		// prints the argc it was started with
	bool macos = false;		// a macOS program: Mach-O, loading libSystem
	// The command that runs the level's check from the file: the
	// loader of the slice's processor, under its emulator if need be.
	std::vector<std::string> loader;
	const Level *level = nullptr;	// the level the file is, by --level
	// A WebAssembly program, run by the launcher tests/wasm/run.mjs with
	// Node's WASI ("node", by default) or the page's ("page").
	std::string wasi;
	// Where the solve tests leave each patched file, named for its test,
	// for the page's tests to load; nowhere if empty.
	std::string keep_patched;
	// Where the solve tests add a line for each instruction they patch,
	// for the test that reads docs/SOLUTIONS.md; nowhere if empty.
	std::string found;
	// The test tools are built with AddressSanitizer, whose shadow memory
	// takes the low addresses where a Mach-O program would run at home.
	bool sanitized = false;
	std::string suites;		// the groups to run, comma-separated
	// Read the check's shape even where its level is declared of another:
	// for the test of the rules' own messages.
	bool any_shape = false;
	// Read the file as every run does, and stop: no suite runs.
	bool read_only = false;
	// Where the reader tables leave each file they craft, named for its
	// row, as seeds of the fuzz workflow; nowhere if empty.
	std::string crafted_into;
	// The level built again with another first byte of its value.
	std::string revalued;
	// Seconds a program the harness runs may take: a level runs in
	// milliseconds, under an emulator on a busy machine in a few seconds.
	int run_limit = 60;
};

const Options &options();

// The level under test; a test that needs one fails without --level.
const Level &level_under_test();

// The level under test, for the parameters of its suites: none without
// --level, so that they select nothing.
std::vector<Level> levels_under_test();

// launcher, exe, then args; for a WebAssembly program, the launcher's
// options (--wasi=, then runner_options) and the arguments in hex.
std::vector<std::string> command(const std::string &exe,
    const std::vector<std::string> &args,
    const std::vector<std::string> &runner_options = {});

// The command that starts exe with argc 0, or none where the harness has
// no way to (then run_without_argv starts it without a launcher).
std::vector<std::string> command_without_argv(const std::string &exe);

// Why an argument cannot reach the program under test as these bytes, or
// "" if it can.
std::string cannot_pass(const std::string &arg);

using facts::success;
using facts::failure;

// A message as it arrives from the program under test.
std::string as_written(const std::string &message);

#endif
