#ifndef ZORBEL_TESTS_LOADED_H
#define ZORBEL_TESTS_LOADED_H

#include <string>

#include "dyld.h"
#include "format/macho.h"

// The level the loader's main loaded, for the loader's own tests.
struct LoadedLevel {
	std::string bytes;
	MachO slice;
	Loaded image;
};
const LoadedLevel &loaded_level();

#endif
