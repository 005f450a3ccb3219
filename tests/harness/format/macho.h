#ifndef ZORBEL_TESTS_MACHO_H
#define ZORBEL_TESTS_MACHO_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image.h"

// A Mach-O program as Apple's loader reads it: one slice of a universal
// file (or the whole of a thin one), its load commands and its symbols.
// All offsets are in the whole file.  Names are views of the reader's own
// copy of the file, which each MachO shares: none is copied per entry.

struct MachOSymbol {
	// As stored (C names begin with '_'), ended by a NUL inside the
	// string table, which ends with one.
	const char *name = "";
	std::uint64_t addr = 0;
	int section = 0;		// 1-based, 0 for an undefined symbol
};

struct Segment {
	std::string name;
	std::uint64_t addr = 0, size = 0;	// in memory
	std::uint64_t offset = 0, filesize = 0;	// in the file
	std::uint32_t initprot = 0;		// VM_PROT_READ 1, WRITE 2, EXECUTE 4
};

// One of LC_DYLD_INFO's opcode streams.
struct Opcodes {
	std::uint64_t offset = 0, size = 0;
};

// A run of pointers that the rebase and bind opcodes fix up: `count`
// pointers from `offset` in segment `segment` on, `stride` bytes apart,
// each inside that segment, aligned and writable.  A rebase adds the
// slide; a bind stores the address of `symbol` from library `ordinal`
// (1-based, or one of the special ordinals 0, -1, -2, -3) plus `addend`.
struct Fixup {
	enum Kind { rebase, bind, lazy_bind } kind = rebase;
	std::uint64_t segment = 0, offset = 0, count = 0, stride = 8;
	std::int64_t ordinal = 0, addend = 0;
	std::string_view symbol;
};

struct MachO {
	std::shared_ptr<const std::string> file;	// what the names are views of
	Image image;
	std::uint32_t cputype = 0;
	std::uint32_t filetype = 0;		// MH_EXECUTE 2 for a program
	std::vector<Segment> segments;
	std::vector<MachOSymbol> symbols;
	std::vector<std::string> dylibs;	// LC_LOAD_DYLIB and the like
	bool has_main = false;			// LC_MAIN
	std::uint64_t entry = 0;		// LC_MAIN: where main lies in the file
	Opcodes rebase, bind, weak_bind, lazy_bind;
	// The rebases, binds and lazy binds, in the order their streams give
	// them; weak binds are not read.
	std::vector<Fixup> fixups;
	bool chained_fixups = false;		// LC_DYLD_CHAINED_FIXUPS
	std::uint32_t minos = 0;		// X.Y.Z as 0xXXXXYYZZ
	std::uint64_t signature_offset = 0, signature_size = 0;
	// Debug map entries (N_STAB): they name the build's object files,
	// with their times.
	std::size_t stabs = 0;
};

// The program in the slice for `arch` ("x86_64", "arm64"); a thin file must
// be for it.  Every offset and size its commands and opcodes give is
// checked, and a file that breaks one is refused (image.h's Refusal).
MachO macho(const std::string &bytes, const std::string &arch);

// Segments that take memory: __PAGEZERO, which only keeps the low 4 GiB
// unmapped, has no protection and takes none.
bool mapped(const Segment &segment);

// A universal file: a fat header and its slices.
bool is_universal(const std::string &bytes);

// The address of a defined function, which lies in its section.
std::uint64_t function_address(const MachO &m, const std::string &symbol);

#endif
