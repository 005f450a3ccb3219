#ifndef ZORBEL_TESTS_IMAGE_H
#define ZORBEL_TESTS_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "processors.h"

// What the tests take from an executable's own headers, one reader per
// file format: the machine it is for, and where each section lies in
// memory and in the file.

struct Section {
	std::string name;
	std::uint64_t addr = 0, size = 0;
	std::uint64_t offset = 0;	// in the whole file
	bool code = false;		// its format says it holds instructions
};

enum class Format { elf, pe, macho, wasm };

struct Image {
	Format format;
	Machine machine;
	std::vector<Section> sections;
	// The part of the file that is this program: all of it, or one
	// slice of a Mach-O universal file.
	std::uint64_t offset = 0, size = 0;
};

// ELF of either class and PE32+, little-endian both; Mach-O thin or
// universal, where `arch` ("x86_64", "arm64") picks the slice of a
// universal file; a WebAssembly module, whose one section with addresses
// is its code.
bool is_elf(const std::string &bytes);
bool is_pe(const std::string &bytes);
bool is_macho(const std::string &bytes);
bool is_wasm(const std::string &bytes);
Image elf_image(const std::string &bytes);
Image pe_image(const std::string &bytes);
Image macho_image(const std::string &bytes, const std::string &arch);
Image wasm_image(const std::string &bytes);

// An ELF file's function symbol `name`, if it has one, is of some bytes:
// a file elf_image has read.
void elf_function_has_bytes(const std::string &bytes, const std::string &name);

// What a reader refuses a file for: the part of the file and the field
// read, the value that cannot be so, and why.  The harness adds the file.
struct Refusal : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// What the system refused the tools, whatever the file: memory that
// cannot be mapped, a file that cannot be read.  Not the file's fault.
struct SystemFailure : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// A value as the refusals and objdump give it: 0x1f, or 0.
inline std::string
hex(std::uint64_t value)
{
	char v[24];
	std::snprintf(v, sizeof v, "%#llx", static_cast<unsigned long long>(value));
	return v;
}

[[noreturn]] inline void
refuse(const std::string &part, const std::string &field, std::uint64_t value,
    const std::string &why)
{
	throw Refusal(part + ": " + field + " " + hex(value) + ", " + why);
}

// `size` bytes at `off` lie in a file of `file` bytes, the sum checked
// before it is made; else the field that gave `off` is refused.
inline void
within(std::uint64_t file, std::uint64_t off, std::uint64_t size, const std::string &part,
    const std::string &field, const std::string &what)
{
	if (off > file || file - off < size)
		refuse(part, field, off, "with " + what + ", runs past the file's end (" +
		    std::to_string(file) + " bytes)");
}

// The last guard of every read, for a read that no check came before:
// its message made only when it refuses, as every field of a file of
// 65,535 sections passes through it.
inline void
readable(const std::string &b, std::size_t at, int size)
{
	if (at > b.size() || b.size() - at < static_cast<std::uint64_t>(size))
		within(b.size(), at, static_cast<std::uint64_t>(size), "file", "offset",
		    std::to_string(size) + " bytes read");
}

// An unsigned integer of `size` bytes at `at`.  The readers check each
// offset where they compute it; readable() is the last guard.
inline std::uint64_t
le(const std::string &b, std::size_t at, int size)
{
	readable(b, at, size);
	std::uint64_t v = 0;
	for (int i = size - 1; i >= 0; i--)
		v = v << 8 | static_cast<unsigned char>(b[at + i]);
	return v;
}

// The tests' and the benchmark's editors of a file: `v` written over
// `size` bytes at `at`, least or most significant first.
inline void
put_le(std::string &b, std::size_t at, std::uint64_t v, int size)
{
	readable(b, at, size);
	for (int i = 0; i < size; i++)
		b[at + i] = static_cast<char>(v >> (8 * i));
}

inline void
put_be(std::string &b, std::size_t at, std::uint64_t v, int size)
{
	readable(b, at, size);
	for (int i = 0; i < size; i++)
		b[at + i] = static_cast<char>(v >> (8 * (size - 1 - i)));
}

inline std::uint64_t
be(const std::string &b, std::size_t at, int size)
{
	readable(b, at, size);
	std::uint64_t v = 0;
	for (int i = 0; i < size; i++)
		v = v << 8 | static_cast<unsigned char>(b[at + i]);
	return v;
}

#endif
