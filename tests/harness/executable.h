#ifndef ZORBEL_TESTS_EXECUTABLE_H
#define ZORBEL_TESTS_EXECUTABLE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "facts.inc"
#include "format/image.h"
#include "format/macho.h"
#include "format/wasm.h"
#include "isa/isa.h"
#include "whole_file.h"

// The file under test, read and parsed once, by main, and handed to the
// suites, as its own headers describe it, whatever its format, read by its
// format's reader: its bytes, its image (of the slice `arch` picks), the
// slice itself for Mach-O, the module for WebAssembly, its row of
// cmake/zorbel_platforms.cmake and its instruction set.  What a reader
// refuses, or a file of no platform the levels ship for, is a Refusal that
// names the file.
struct FileUnderTest {
	std::string path, bytes;
	Image image;
	std::shared_ptr<const MachO> slice;
	std::shared_ptr<const Wasm> module;
	const facts::Platform *platform = nullptr;
	const Isa *isa = nullptr;
};
FileUnderTest read_under_test(const std::string &path, std::string bytes,
    const std::string &arch);
const FileUnderTest &under_test();	// main's

// The row of an image among `rows`: one, or a refusal that names the file.
const facts::Platform &platform_of(const Image &im, const std::string &file,
    const std::vector<facts::Platform> &rows);

// Where the byte at virtual address `addr` lies in the file.
std::uint64_t file_offset(const Image &im, std::uint64_t addr);

// Whether this machine starts the file itself: an ELF program for its own
// processor.
bool runs_here(const Image &im);

// As the tests name them: "ELF", "Mach-O"; "x86_64", as a Mach-O slice is.
const char *format_name(Format format);
const char *machine_name(Machine machine);

void write_file(const std::string &path, const std::string &bytes, bool executable);
// A file a table crafted, left in --crafted-into's folder under its test's
// name and the slice's (if any), where one is given.
void leave_crafted(const std::string &bytes);

#endif
