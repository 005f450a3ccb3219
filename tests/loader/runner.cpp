// Runs main of a macOS program on Linux, for the tests: the slice of this
// processor loaded as dyld would (dyld.h), and its entry called with argc,
// argv, envp and the apple vector.
//
//   zorbel_macho_runner FILE [ARGUMENT...]
//
// FILE becomes the program's argv[0].  ZORBEL_RUNNER_OCCUPY and
// ZORBEL_RUNNER_AT_HOME in the environment choose where it is loaded
// (dyld.h).  What it refuses of the file goes to stderr with status 126,
// what the system refuses it with 125, and nothing is run; a wrong
// command line gets 64 (docs/testing.md's table of exit statuses).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dyld.h"
#include "own_arch.h"
#include "whole_file.h"

extern char **environ;

int
main(int argc, char *argv[])
{
	// Its exit statuses, as docs/testing.md's table gives every tool's:
	// the program's own, else these, which no level gives.
	enum { usage_error = 64, system_failed = 125, malformed = 126 };
	if (argc < 2) {
		std::fprintf(stderr, "usage: %s FILE [ARGUMENT...]\n", argv[0]);
		return usage_error;
	}
	std::uint64_t entry;
	try {
		const std::string bytes = read_file(argv[1]);
		entry = load(bytes, macho(bytes, own_arch)).entry;
	} catch (const SystemFailure &e) {
		std::fprintf(stderr, "zorbel_macho_runner: %s: the system: %s\n", argv[1], e.what());
		return system_failed;
	} catch (const Refusal &e) {
		std::fprintf(stderr, "zorbel_macho_runner: %s: %s\n", argv[1], e.what());
		return malformed;
	}
	auto main_of = reinterpret_cast<int (*)(int, char **, char **, char **)>(entry);
	std::string path = std::string("executable_path=") + argv[1];
	char *apple[] = {path.data(), nullptr};
	std::exit(main_of(argc - 1, argv + 1, environ, apple));
}
