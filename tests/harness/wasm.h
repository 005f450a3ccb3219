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

struct Wasm {
	Image image;			// "CODE", at address 0 as disassemblers count
	std::vector<WasmImport> imports;
	std::vector<WasmExport> exports;
	// The name section's function names, by function index (imports
	// first); empty where it names none.
	std::vector<std::string> function_names;
	std::vector<std::string> custom_sections;
};

Wasm wasm(const std::string &bytes);

#endif
