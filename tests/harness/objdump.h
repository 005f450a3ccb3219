#ifndef ZORBEL_TESTS_OBJDUMP_H
#define ZORBEL_TESTS_OBJDUMP_H

#include <cstdint>
#include <string>
#include <vector>

#include "executable.h"
#include "listing.h"

// Reading a built executable as players do: its code through objdump, GNU's
// or LLVM's.  ELF, PE or Mach-O (one slice of a universal file, chosen by
// --arch), for each processor of processors.def; or a WebAssembly module,
// which only LLVM's reads.  Output that objdump should have printed and did
// not is a failure, never an empty result.

// The symbol of a C function: Mach-O puts '_' before the name.
std::string c_name(const FileUnderTest &f, const std::string &name);

// The C function `name` as the symbol table names it.
Check read_check(const std::string &objdump, const FileUnderTest &f,
    const std::string &name = "check");

// The shared libraries, DLLs or dylibs the file names for the loader, and
// whether it asks for an ELF dynamic loader (an INTERP header).
struct Imports {
	std::vector<std::string> libraries;
	bool loader = false;
};
Imports imports(const std::string &objdump, const FileUnderTest &f);

// All that the file loads, as its platform's row names it: each library
// (and "a dynamic loader" for an ELF INTERP), or for a WebAssembly module
// each <module>.<function> it imports.
std::vector<std::string> what_it_loads(const std::string &objdump,
    const FileUnderTest &f);

std::vector<std::string> section_names(const std::string &objdump,
    const FileUnderTest &f);

struct Symbol {
	std::string name;	// as stored, with Mach-O's '_'
	bool undefined = false;	// imported
};
std::vector<Symbol> symbols(const std::string &objdump, const FileUnderTest &f);

#endif
