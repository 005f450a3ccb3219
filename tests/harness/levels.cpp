/*
 * Holds one static table, built on the first call, so find_level's pointers into it stay valid.
 */
#include "levels.h"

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
