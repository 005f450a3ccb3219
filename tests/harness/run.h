#ifndef ZORBEL_TESTS_RUN_H
#define ZORBEL_TESTS_RUN_H

#include <string>
#include <vector>

// Where the program's standard output goes.
enum class Out {
	captured,	// a file, read back afterwards
	closed,		// descriptor 1 not open at all
	full,		// /dev/full: every write fails with ENOSPC
	broken_pipe,	// a pipe whose reader is gone: EPIPE, SIGPIPE by default
	size_limit,	// a file, with a file-size limit of 0 (ulimit -f 0):
			// EFBIG, SIGXFSZ by default
};

inline const char *const no_size_limit_signal = "Windows has no file-size "
    "limit signal: a level there cannot be killed for writing past one";

struct Outcome {
	std::string out;
	std::string err;
	int status = -1;	// exit status, or -1 if killed
	int signal = 0;		// the signal that killed it, or 0
};

// Runs command[0] (looked up in PATH) with the rest of command as its
// arguments, SIGPIPE and SIGXFSZ at their defaults, and returns what it
// wrote and how it ended; killed after run_limit() seconds, when it has
// not ended, with stderr saying so.  extra_env entries ("NAME=value") are added to the
// environment.  Wine's own error lines are not the program's: they are
// taken out of its stderr and shown in the test's output, and a run that
// Wine failed to start, before the program could write anything, is run
// again, at most twice.
Outcome run(const std::vector<std::string> &command, Out out = Out::captured,
    const std::vector<std::string> &extra_env = {});

// --run-limit's seconds, or 5 once a run was killed at its limit: the
// level under test can hang, and a suite of many runs of it must still end
// within its own time, each run failing in its turn.
int run_limit();

// The same with an empty argument vector (argc 0); no launcher is possible.
Outcome run_without_argv(const std::string &program,
    const std::vector<std::string> &extra_env = {});

// This harness run on `file` as on a level to test (the level under test,
// or any), in its mode that reads the file and runs no test (--read), and
// killed after 10 s: what a reader refuses ends it with status 2, and a
// file read as sound with status 0.
Outcome run_harness_on(const std::string &file);

// This harness run with `options`, killed after `seconds`.
Outcome run_harness(std::vector<std::string> options, int seconds);

#endif
