#include "executable.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "format/codesign.h"
#include "options.h"
#include "own_arch.h"

// The row of cmake/zorbel_platforms.cmake that a file is for, by its
// format and processor; none is a file of no platform the levels ship for,
// and two leave it unknown which.
const facts::Platform &
platform_of(const Image &im, const std::string &file,
    const std::vector<facts::Platform> &rows)
{
	const facts::Platform *found = nullptr;
	for (const facts::Platform &p : rows)
		if (format_name(im.format) == std::string(p.format) &&
		    machine_name(im.machine) == std::string(p.machine)) {
			if (found != nullptr)
				throw Refusal(file + ": " + format_name(im.format) + " for " +
				    machine_name(im.machine) + ", of two platforms in "
				    "cmake/zorbel_platforms.cmake, " + found->name + " and " + p.name +
				    ": one row is one platform");
			found = &p;
		}
	if (found == nullptr)
		throw Refusal(file + ": " + format_name(im.format) + " for " +
		    machine_name(im.machine) + ", of no platform in cmake/zorbel_platforms.cmake");
	return *found;
}

FileUnderTest
read_under_test(const std::string &path, std::string bytes, const std::string &arch)
{
	FileUnderTest f;
	f.path = path;
	f.bytes = std::move(bytes);
	const std::string &b = f.bytes;
	try {
		if (is_elf(b)) {
			f.image = elf_image(b);
			// Where the tests read check: a function of some bytes.
			elf_function_has_bytes(b, "check");
		}
		else if (is_pe(b))
			f.image = pe_image(b);
		else if (is_macho(b)) {
			// As macOS would, the slice's signature is read with it; a
			// page whose hash differs is no fault of the file's form.
			f.slice = std::make_shared<const MachO>(macho(b, arch));
			if (f.slice->signature_size != 0)
				check_signature(b, *f.slice);
			// Where the tests read check: in a section of code.
			function_address(*f.slice, "_check");
			f.image = f.slice->image;
		} else if (is_wasm(b)) {
			f.module = std::make_shared<const Wasm>(wasm(b));
			f.image = f.module->image;
		} else
			throw Refusal("neither ELF, PE, Mach-O nor WebAssembly");
	} catch (const Refusal &e) {
		throw Refusal(path + ": " + e.what());
	}
	f.platform = &platform_of(f.image, path, facts::platforms);
	f.isa = &isa_of(f.image.machine);
	return f;
}

std::uint64_t
file_offset(const Image &im, std::uint64_t addr)
{
	for (const Section &s : im.sections)
		if (addr >= s.addr && addr < s.addr + s.size)
			return s.offset + (addr - s.addr);
	throw Refusal("no section of the file holds the address");
}

const char *
format_name(Format f)
{
	switch (f) {
	case Format::elf: return "ELF";
	case Format::pe: return "PE";
	case Format::macho: return "Mach-O";
	case Format::wasm: return "WebAssembly";
	}
	return "unknown";
}

const char *
machine_name(Machine m)
{
	return processor(m).name;
}

bool
runs_here(const Image &im)
{
	return im.format == Format::elf && std::string(machine_name(im.machine)) == own_arch;
}

namespace {

[[noreturn]] void
failed(const std::string &what, const std::string &path)
{
	throw SystemFailure("cannot " + what + " " + path + ": " + std::strerror(errno));
}

}

void
write_file(const std::string &path, const std::string &bytes, bool executable)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << bytes;
	if (!out.flush())
		failed("write", path);
	if (executable && chmod(path.c_str(), 0755) != 0)
		failed("make executable", path);
}

void
leave_crafted(const std::string &bytes)
{
	const std::string &dir = options().crafted_into;
	if (dir.empty())
		return;
	const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
	std::string name = std::string(t->test_suite_name()) + "_" + t->name();
	if (!options().arch.empty())
		name += "_" + options().arch;
	for (char &c : name)
		if (c == '/')
			c = '_';
	mkdir(dir.c_str(), 0755);
	write_file(dir + "/" + name, bytes, false);
}
