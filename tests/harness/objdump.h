#ifndef ZORBEL_TESTS_OBJDUMP_H
#define ZORBEL_TESTS_OBJDUMP_H

#include <cstdint>
#include <string>
#include <vector>

#include "executable.h"
#include "isa/isa.h"

// Reading a built executable as players do: its code through objdump, GNU's
// or LLVM's.  ELF, PE or Mach-O (one slice of a universal file, chosen by
// --arch), x86-64 or arm64; or a WebAssembly module, which only LLVM's
// reads.  Output that objdump should have printed and did not is an
// exception, never an empty result.

// A compare with an immediate, and what the code did to the value since
// the previous compare.
struct Compare {
	std::size_t index = 0;		// into the instructions
	std::int64_t imm = 0;
	int bits = 0;			// 8, 16, 32 or 64
	bool reads_memory = false;	// a byte was loaded for it
	bool sign_extended = false;
	std::size_t widening = 0;	// the sign extension, if any
};

// A function as a player reads it.
struct Check {
	const Isa *isa = nullptr;
	std::vector<Insn> insns;
	std::vector<Compare> cmps;
	std::vector<Insn> listing;	// as objdump lists it, before normal_form
};

// The symbol of a C function: Mach-O puts '_' before the name.
std::string c_name(const std::string &file, const std::string &name);

// The C function `name` as the symbol table names it.
Check read_check(const std::string &objdump, const std::string &file,
    const std::string &name = "check");

// A function's lines as objdump lists them, its heading aside, read as
// read_check reads a file's: for listings made by hand.
Check check_from_listing(const Isa &isa, const std::string &lines);

// Where check goes once its last compare is equal: the index of the
// instruction there, or insns.size() if it lies outside the function.
std::size_t accepting_path(const Check &check);

// The shared libraries, DLLs or dylibs the file names for the loader, and
// whether it asks for an ELF dynamic loader (an INTERP header).
struct Imports {
	std::vector<std::string> libraries;
	bool loader = false;
};
Imports imports(const std::string &objdump, const std::string &file);

// All that the file loads, as its platform's row names it: each library
// (and "a dynamic loader" for an ELF INTERP), or for a WebAssembly module
// each <module>.<function> it imports.
std::vector<std::string> what_it_loads(const std::string &objdump,
    const std::string &file);

std::vector<std::string> section_names(const std::string &objdump,
    const std::string &file);

struct Symbol {
	std::string name;	// as stored, with Mach-O's '_'
	bool undefined = false;	// imported
};
std::vector<Symbol> symbols(const std::string &objdump, const std::string &file);

#endif
