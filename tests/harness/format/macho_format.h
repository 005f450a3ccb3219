#ifndef ZORBEL_TESTS_MACHO_FORMAT_H
#define ZORBEL_TESTS_MACHO_FORMAT_H

#include <cstdint>

// Mach-O's numbers, as Apple's <mach-o/fat.h> and <mach-o/loader.h>
// document them: shared by the reader and the runner, which need nothing
// of the tests' own to build.
namespace macho_format {

const std::uint32_t fat_magic = 0xCAFEBABE, fat_magic_64 = 0xCAFEBABF;
const std::uint32_t mh_magic_64 = 0xFEEDFACF, mh_execute = 2;

enum : std::uint32_t {
	lc_symtab = 0x2,
	lc_dysymtab = 0xB,
	lc_segment_64 = 0x19,
	lc_code_signature = 0x1D,
	lc_dyld_info = 0x22,
	lc_version_min_macosx = 0x24,
	lc_build_version = 0x32,
	lc_dyld_info_only = 0x80000022,
	lc_main = 0x80000028,
	lc_dyld_chained_fixups = 0x80000034,
};

// The load commands that load a dylib, each taking the next library
// ordinal, as <mach-o/loader.h> numbers them and llvm-objdump names them.
struct DylibCommand {
	const char *name;
	std::uint32_t cmd;
};
inline const DylibCommand dylib_commands[] = {
	{"LC_LOAD_DYLIB", 0xC},
	{"LC_LOAD_WEAK_DYLIB", 0x80000018},
	{"LC_REEXPORT_DYLIB", 0x8000001F},
	{"LC_LAZY_LOAD_DYLIB", 0x20},
	{"LC_LOAD_UPWARD_DYLIB", 0x80000023},
};

// Whether the command loads a dylib, and so takes the next library ordinal.
inline bool
loads_dylib(std::uint32_t cmd)
{
	for (const DylibCommand &c : dylib_commands)
		if (c.cmd == cmd)
			return true;
	return false;
}

}

#endif
