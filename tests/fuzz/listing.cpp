// A libFuzzer target for the reader of objdump's listings: any text, read
// as a function's lines for each instruction set, is read or refused.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "listing.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string lines(reinterpret_cast<const char *>(data), size);
	for (const Processor &p : processors()) {
		try {
			Check c = check_from_listing(isa_of(p.machine), lines);
			accepting_path(c);
		} catch (const Refusal &) {
			// What the listing's reader owes a line objdump could not
			// have printed; anything else is a crash, for the fuzzer.
		}
	}
	return 0;
}
