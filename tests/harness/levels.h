#ifndef ZORBEL_TESTS_LEVELS_H
#define ZORBEL_TESTS_LEVELS_H

#include <string>

// What the tests know of each level: its expected value, in full.
struct Level {
	const char *name;
	std::string expected;
	std::size_t ascii;	// leading printable-ASCII positions
};

inline const Level level_4{"zorbel_level_4", "n0p3!", 5};
inline const Level level_utf8{"zorbel_level_utf8", "z0rb3\xF0\x9F\x91\xBE", 5};

#endif
