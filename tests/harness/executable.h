#ifndef ZORBEL_TESTS_EXECUTABLE_H
#define ZORBEL_TESTS_EXECUTABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "facts.inc"
#include "format/image.h"
#include "isa/isa.h"

// A file as its own headers describe it, whatever its format, read by its
// format's reader; `arch` picks the slice of a universal file.  What a
// reader refuses, or a file of no platform the levels ship for, is a
// Refusal that names the file.
Image image(const std::string &file, const std::string &arch);

// From the file's own headers: its instruction set, whether its platform's
// plain char is signed (as its row of cmake/zorbel_platforms.cmake says),
// and where the byte at virtual address `addr` lies in the file.
const Isa &isa_of(const std::string &file);
// Its row of cmake/zorbel_platforms.cmake; that of an image among `rows`.
const facts::Platform &platform(const std::string &file);
const facts::Platform &platform_of(const Image &im, const std::string &file,
    const std::vector<facts::Platform> &rows);
bool plain_char_is_signed(const std::string &file);
// All that its platform's levels may load, as what_it_loads() says it.
std::vector<std::string> platform_imports(const std::string &file);
std::uint64_t file_offset(const std::string &file, std::uint64_t addr);

// Whether this machine starts the file itself: an ELF program for its own
// processor.
bool runs_here(const std::string &file);

// As the tests name them: "ELF", "Mach-O"; "x86_64", as a Mach-O slice is.
const char *format_name(Format format);
const char *machine_name(Machine machine);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes, bool executable);
// A file a table crafted, left in --crafted-into's folder under its test's
// name and the slice's (if any), where one is given.
void leave_crafted(const std::string &bytes);

#endif
