#ifndef ZORBEL_TESTS_WASM_H
#define ZORBEL_TESTS_WASM_H

#include <string>
#include <vector>

#include "image.h"

// A WebAssembly module as its binary format lays it out: its
// sections, each an id and a LEB128 size, and the code section's function
// bodies, each a size and its bytes.  A module whose sizes do not add up,
// as after a patch that changed an instruction's length, is refused with
// an exception that says where.

struct WasmImport {
	std::string module, name;
	int kind = 0;			// 0 function, 1 table, 2 memory, 3 global
};

struct WasmExport {
	std::string name;
	int kind = 0;
	std::uint32_t index = 0;
};

// A function body's code: from its first instruction, past the local
// declarations, to the end of the body, as file offsets.
struct WasmBody {
	std::size_t code = 0, end = 0;
};

struct Wasm {
	// "CODE", its contents' file offset as its address: disassemblers count
	// from there (llvm-objdump 14) or from the file's start (19), and the
	// tests use file offsets, whichever prints.
	Image image;
	std::vector<WasmImport> imports;
	std::vector<WasmBody> bodies;	// by defined function, imports not counted
	std::vector<WasmExport> exports;
	// The name section's function names and their function indices
	// (imports first), as it gives them: each index one of the module's
	// functions.
	struct Name {
		std::uint64_t index;
		std::string name;
	};
	std::vector<Name> function_names;
	std::vector<std::string> custom_sections;
	// The function section's count of defined functions, and the start
	// section's function, if any.
	std::uint64_t functions = 0;
	bool has_start = false;
	std::uint64_t start = 0;
};

Wasm wasm(const std::string &bytes);
// Imported functions come first in the index space of functions.
std::size_t imported_functions(const Wasm &);
// The body of the function the name section calls `name`, or none.
const WasmBody *function_body(const Wasm &, const std::string &name);

#endif
