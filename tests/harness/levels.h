#ifndef ZORBEL_TESTS_LEVELS_H
#define ZORBEL_TESTS_LEVELS_H

#include <ostream>
#include <string>
#include <vector>

// What the tests know of each level, from its declaration in
// tests/levels/<name>.cmake (see tests/declarations.cmake).

// How check widens a candidate byte before comparing it: as the platform's
// plain char, or as signed or unsigned char whatever plain char is.
enum class Widening { plain, signed_char, unsigned_char };

// The instruction each intended patch changes, as the instruction-set
// parts encode it.
enum class PatchKind {
	returning,			// the accepting path sets `value`
	comparing_with_sign_extended,	// positions first..last
	zero_extending,			// positions first..last
	returning_at_entry,		// check returns `value` at once, for any candidate
};

struct PatchDeclaration {
	std::string name;
	PatchKind kind;
	int value;
	std::size_t first, last;
};

struct Level {
	std::string name;
	std::string value;		// the expected value as a player types it
	std::vector<int> compares;	// each position's constant, as compared
	std::size_t reachable;		// leading positions some byte can meet
	Widening widens;
	int accepts;			// the verdict on the accepting path
	std::vector<PatchDeclaration> patches;
	// Why its check is not of the shape the tests read, or "" if it is.
	std::string other_shape;
	// What its macOS build imports, sorted: main's and its check's.
	std::vector<std::string> macho_imports;
	std::string declared_in;	// the declaration's file
};

const std::vector<Level> &declared_levels();

// For GoogleTest's messages: the names.
inline void PrintTo(const Level &l, std::ostream *os) { *os << l.name; }
inline void PrintTo(const PatchDeclaration &p, std::ostream *os) { *os << p.name; }

// The declared level of that name, or null.
const Level *find_level(const std::string &name);

#endif
