// A macOS level's check, run where macOS is not: the level is loaded as
// dyld would load it (dyld.h), its main never called, and its check called
// where the symbol table says it lies.  The check keeps the calling
// convention that Linux has on the same processor, and what it imports (a
// stack protector's guard, say) is bound as for the runner.
//
//   zorbel_loader --file=PATH --level=NAME [GoogleTest options]
//   zorbel_loader --file=PATH --call=CANDIDATE
//
// With --call it prints the verdict on one candidate; without it runs the
// over-read tests of the declared level NAME on the loaded check, and the
// loader's own tests on how it loaded it (dyld_test.cpp).  A file
// it refuses ends it with status 2 and a message, a failure of the system
// with 3, a wrong command line with 64 (docs/testing.md's table).

#include <cstdio>
#include <iostream>
#include <string>

#include "args.h"
#include "driver.h"
#include "dyld.h"
#include "format/macho.h"
#include "loaded.h"
#include "overread.h"
#include "own_arch.h"
#include "whole_file.h"

namespace {

int (*loaded)(const char *);
LoadedLevel level;

void
load(const std::string &path)
{
	level.bytes = read_file(path);
	level.slice = macho(level.bytes, own_arch);
	std::uint64_t check = executable_function(level.slice, "_check");
	level.image = load(level.bytes, level.slice);
	loaded = reinterpret_cast<int (*)(const char *)>(check + level.image.slide);
}

}

const LoadedLevel &
loaded_level()
{
	return level;
}

// What the over-read tests call.
int
check(const char *candidate)
{
	return loaded(candidate);
}

int
main(int argc, char *argv[])
{
	// Its exit statuses, as docs/testing.md's table gives every tool's;
	// the over-read tests' own are GoogleTest's, 0 and 1.
	enum { malformed = 2, system_failed = 3, usage_error = 64 };
	std::string file, call, level;
	bool calling = false;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a.rfind("--gtest_", 0) == 0 || option_value(a, "--file", file) ||
		    option_value(a, "--level", level))
			continue;
		if (option_value(a, "--call", call)) {
			calling = true;
			continue;
		}
		std::cerr << argv[0] << ": unknown option " << a << "\n";
		return usage_error;
	}
	if (file.empty() || (!calling && level.empty())) {
		std::cerr << argv[0] << ": give --file=PATH, a Mach-O file with a "
		    << own_arch << " slice, and --level=NAME or --call=CANDIDATE\n";
		return usage_error;
	}
	try {
		load(file);
	} catch (const SystemFailure &e) {
		std::cerr << argv[0] << ": " << file << ": the system: " << e.what() << "\n";
		return system_failed;
	} catch (const Refusal &e) {
		std::cerr << argv[0] << ": " << file << ": " << e.what() << "\n";
		return malformed;
	}
	if (calling) {
		std::printf("%d\n", check(call.c_str()));
		return 0;
	}
	return run_overread_tests(argc, argv, level.c_str());
}
