// The loader's own promises, on the level its main loaded: each segment
// protected as its command says (a check that could write its own code is
// no check a Mac runs), and a load that fails leaves nothing mapped (the
// fuzz target loads file after file in one process).

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "loaded.h"

namespace {

struct Mapping {
	std::uint64_t start, end;
	std::string perms;	// "r-xp" and the like
	bool operator<(const Mapping &o) const
	{
		return std::tie(start, end, perms) < std::tie(o.start, o.end, o.perms);
	}
};

std::set<Mapping>
mappings()
{
	std::ifstream in("/proc/self/maps");
	std::set<Mapping> all;
	for (std::string line; std::getline(in, line);) {
		std::istringstream s(line);
		Mapping m{};
		char dash;
		s >> std::hex >> m.start >> dash >> m.end >> m.perms;
		if (s)
			all.insert(m);
	}
	return all;
}

std::string
perms_of(std::uint32_t initprot)
{
	return {initprot & 1 ? 'r' : '-', initprot & 2 ? 'w' : '-', initprot & 4 ? 'x' : '-'};
}

}

TEST(Dyld, ProtectsEachSegmentAsItsCommandSays)
{
	const LoadedLevel &level = loaded_level();
	std::set<Mapping> now = mappings();
	ASSERT_FALSE(now.empty()) << "/proc/self/maps lists nothing";
	int checked = 0;
	for (const Segment &g : level.slice.segments) {
		if (!mapped(g))
			continue;
		std::uint64_t start = g.addr + level.image.slide, end = start + g.size;
		std::uint64_t covered = 0;
		for (const Mapping &m : now)
			if (m.start < end && m.end > start) {
				EXPECT_EQ(m.perms.substr(0, 3), perms_of(g.initprot)) << g.name <<
				    " at " << std::hex << m.start << "-" << m.end;
				covered += std::min(m.end, end) - std::max(m.start, start);
			}
		EXPECT_EQ(covered, g.size) << g.name << ": mapped in part";
		checked++;
	}
	EXPECT_GT(checked, 0) << "no segment is mapped";
}

TEST(Dyld, AFailedLoadLeavesNothingMapped)
{
	const LoadedLevel &level = loaded_level();
	// main in a segment that is not executable: refused only once every
	// segment is mapped, fixed up and protected.
	MachO broken = level.slice;
	const Segment *data = nullptr;
	for (const Segment &g : broken.segments)
		if (mapped(g) && !(g.initprot & 4) && g.filesize > 0)
			data = &g;
	ASSERT_NE(data, nullptr) << "no segment of the file that is not executable";
	broken.entry = data->offset;
	std::set<Mapping> before = mappings();
	EXPECT_THROW(load(level.bytes, broken), Refusal);
	for (const Mapping &m : mappings())
		if (!before.count(m))
			EXPECT_EQ(m.perms.find('x'), std::string::npos) << "left mapped at " <<
			    std::hex << m.start << "-" << m.end << " " << m.perms;
}
