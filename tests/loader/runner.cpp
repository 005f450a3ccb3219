// Runs main of a macOS program on Linux, for the tests: the slice of this
// processor loaded as dyld would (dyld.h), and its entry called with argc,
// argv, envp and the apple vector.
//
//   zorbel_macho_runner FILE [ARGUMENT...]
//
// FILE becomes the program's argv[0].  ZORBEL_RUNNER_OCCUPY and
// ZORBEL_RUNNER_AT_HOME in the environment choose where it is loaded
// (dyld.h).  What it refuses of the file, and what the system refuses it,
// go to stderr, with status 127 and nothing run; a wrong command line
// gets status 2, as every tool of the tests gives it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "dyld.h"
#include "own_arch.h"

extern char **environ;

int
main(int argc, char *argv[])
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: %s FILE [ARGUMENT...]\n", argv[0]);
		return 2;
	}
	std::uint64_t entry;
	try {
		std::ifstream in(argv[1], std::ios::binary);
		if (!in)
			throw SystemFailure("cannot read it");
		const std::string bytes{std::istreambuf_iterator<char>(in), {}};
		entry = load(bytes, macho(bytes, own_arch)).entry;
	} catch (const SystemFailure &e) {
		std::fprintf(stderr, "zorbel_macho_runner: %s: the system: %s\n", argv[1], e.what());
		return 127;
	} catch (const std::exception &e) {
		std::fprintf(stderr, "zorbel_macho_runner: %s: %s\n", argv[1], e.what());
		return 127;
	}
	auto main_of = reinterpret_cast<int (*)(int, char **, char **, char **)>(entry);
	std::string path = std::string("executable_path=") + argv[1];
	char *apple[] = {path.data(), nullptr};
	std::exit(main_of(argc - 1, argv + 1, environ, apple));
}
