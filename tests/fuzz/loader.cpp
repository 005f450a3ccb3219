// A libFuzzer target for the Mach-O loader's steps short of running code:
// this processor's slice read, its segments mapped, fixed up and
// protected, its _check looked up, then all of it unmapped again.  Any
// bytes must load or be refused, leaving nothing mapped behind.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "dyld.h"
#include "own_arch.h"

namespace {

// A segment may ask for any memory; the loader maps what it asks, lazily.
// Past this the fuzzer's time goes into mapping, not into the file's form.
const std::uint64_t most_memory = std::uint64_t{64} << 20;

void
load_and_unload(const std::string &b)
{
	MachO m = macho(b, own_arch);
	std::uint64_t memory = 0;
	for (const Segment &g : m.segments)
		if (mapped(g) && (g.size > most_memory || (memory += g.size) > most_memory))
			return;
	Loaded l = load(b, m);
	try {
		executable_function(m, "_check");
	} catch (const Refusal &) {
	}
	unload(m, l);
}

}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	try {
		load_and_unload(std::string(reinterpret_cast<const char *>(data), size));
	} catch (const Refusal &) {
		// What the loader owes a file it cannot load.
	} catch (const SystemFailure &) {
		// And what the system may refuse it: room, here, for a file
		// that is sound.
	}
	return 0;
}
