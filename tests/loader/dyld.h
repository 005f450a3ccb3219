#ifndef ZORBEL_TESTS_DYLD_H
#define ZORBEL_TESTS_DYLD_H

#include <cstdint>
#include <string>

#include "format/macho.h"

// A macOS program of this processor mapped into this process, fixed up
// and protected, as dyld loads it: by how much it slid, and where its main
// starts.  Each fault of the file is a Refusal (format/image.h) that says
// what it is; nothing is run, and nothing is left mapped.  With ZORBEL_RUNNER_OCCUPY set in the
// environment, its preferred address is first taken, so that it has to
// slide: the tests' way to run it away from home; with
// ZORBEL_RUNNER_AT_HOME set, it loads there or not at all.
struct Loaded {
	std::uint64_t slide = 0;
	std::uint64_t entry = 0;
};
Loaded load(const std::string &bytes, const MachO &slice);

// The program's memory given back, as if it had never been loaded.
void unload(const MachO &slice, const Loaded &loaded);

// The address of a defined function that lies in its section and in a
// segment mapped executable, or a refusal.
std::uint64_t executable_function(const MachO &slice, const std::string &symbol);

#endif
