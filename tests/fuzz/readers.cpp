// One libFuzzer target per reader of tests/harness/format/, chosen when it
// is built (ZORBEL_FUZZ_READER): each takes any bytes as a file and must
// read them or refuse them, never crash, read out of bounds or run into
// undefined behaviour, which AddressSanitizer and UBSan report.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "format/codesign.h"
#include "format/image.h"
#include "format/macho.h"
#include "format/wasm.h"

namespace {

void
read(const std::string &b)
{
#if ZORBEL_FUZZ_READER == 1
	// The headers, then check, as the harness reads the file under test.
	elf_image(b);
	elf_function_has_bytes(b, "check");
#elif ZORBEL_FUZZ_READER == 2
	pe_image(b);
#elif ZORBEL_FUZZ_READER == 3
	// Each slice, its code signature and its check, as the tests read them.
	for (const Processor &p : processors()) {
		if (p.macho_cputype == 0)
			continue;
		try {
			MachO m = macho(b, p.name);
			if (m.signature_size != 0)
				check_signature(b, m);
			function_address(m, "_check");
		} catch (const Refusal &) {
		}
	}
#elif ZORBEL_FUZZ_READER == 4
	Wasm w = wasm(b);
	function_body(w, "check");
#else
#error "ZORBEL_FUZZ_READER: 1 ELF, 2 PE, 3 Mach-O, 4 WebAssembly"
#endif
}

}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	try {
		read(std::string(reinterpret_cast<const char *>(data), size));
	} catch (const Refusal &) {
		// What a reader owes a file it cannot read; anything else it
		// throws is a crash, for the fuzzer.
	}
	return 0;
}
