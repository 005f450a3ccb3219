#include "levels.h"

namespace {

// C++ has no `signed` or `unsigned` enumerator; the declarations say so.
constexpr Widening plain_ = Widening::plain;
constexpr Widening signed_ = Widening::signed_char;
constexpr Widening unsigned_ = Widening::unsigned_char;

}

const std::vector<Level> &
declared_levels()
{
	static const std::vector<Level> levels = {
#include "declarations.inc"
	};
	return levels;
}

const Level *
find_level(const std::string &name)
{
	for (const Level &l : declared_levels())
		if (l.name == name)
			return &l;
	return nullptr;
}
