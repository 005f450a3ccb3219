# What the tests hold every level to, whatever the level: each fact written
# here once, and handed to the test programs as facts.inc by
# zorbel_write_facts(), to the scripts by including this file, and to the
# page's tests as arguments.  The product's own copies (driver/main.cpp,
# web/wasi.js, cmake/darwin/) are not read from here: they are what the
# tests check against these.

# The two messages a level prints, byte for byte.
set(ZORBEL_SUCCESS_MESSAGE "\n👍 b0rn 2 h@ck!\n\n")
set(ZORBEL_FAILURE_MESSAGE "\n💀 try h4rd3r\n\n")

# What a macOS level's main imports from libSystem: the stream, the two
# calls, and the lazy binder their stubs go through.  A level whose check
# imports more declares it (MACHO_IMPORTS).
set(ZORBEL_MACHO_MAIN_IMPORTS ___stdoutp _fputs _signal dyld_stub_binder)

# The platforms, and what each is: cmake/zorbel_platforms.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/zorbel_platforms.cmake)

# The WASI functions a WebAssembly level imports from
# wasi_snapshot_preview1, and no more: those the page provides, as the
# platform's row says.
list(TRANSFORM ZORBEL_PLATFORM_wasm32-wasi_IMPORTS REPLACE "^wasi_snapshot_preview1\\." ""
	OUTPUT_VARIABLE ZORBEL_WASI_IMPORTS)

# A string of any bytes as C++ writes it, in \x escapes.
function(zorbel_cxx_string out text)
	string(HEX "${text}" hex)
	string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
	set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

# zorbel_write_facts(<out dir>): the facts above, as <out dir>/facts.inc.
function(zorbel_write_facts out)
	zorbel_cxx_string(success "${ZORBEL_SUCCESS_MESSAGE}")
	zorbel_cxx_string(failure "${ZORBEL_FAILURE_MESSAGE}")
	list(TRANSFORM ZORBEL_WASI_IMPORTS REPLACE "(.+)" "\"\\1\"" OUTPUT_VARIABLE wasi)
	list(JOIN wasi ", " wasi)
	set(platforms "")
	foreach(p IN LISTS ZORBEL_PLATFORMS)
		set(row ZORBEL_PLATFORM_${p})
		set(is_signed false)
		if(${row}_PLAIN_CHAR STREQUAL "signed")
			set(is_signed true)
		endif()
		list(TRANSFORM ${row}_IMPORTS REPLACE "(.+)" "\"\\1\"" OUTPUT_VARIABLE imports)
		list(JOIN imports ", " imports)
		# GNU's objdump is the cross toolchain's, which knows its target.
		set(objdump llvm-objdump)
		if(${row}_OBJDUMP STREQUAL "GNU")
			set(objdump objdump)
			if(${row}_TRIPLE)
				set(objdump ${${row}_TRIPLE}-objdump)
			endif()
		endif()
		foreach(machine IN LISTS ${row}_MACHINES)
			string(APPEND platforms "\t{\"${p}\", \"${${row}_FORMAT}\", "
				"\"${machine}\", ${is_signed}, {${imports}}, \"${objdump}\", "
				"\"${${row}_EMULATOR}\"},\n")
		endforeach()
	endforeach()
	file(CONFIGURE OUTPUT ${out}/facts.inc @ONLY CONTENT
"// Made by configure from tests/facts.cmake: do not edit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace facts {

inline const std::string success = ${success};
inline const std::string failure = ${failure};
inline const std::vector<std::string> wasi_imports = {${wasi}};

// A slice of each platform of cmake/zorbel_platforms.cmake: the platform,
// the file's format and processor as the harness names them, and whether
// the platform's plain char is signed.
struct Platform {
	const char *name, *format, *machine;
	bool plain_char_signed;
	std::vector<std::string> imports;	// all that its levels may load
	const char *objdump;	// the one its row names, as its program is named
	const char *emulator;	// what runs its levels on another Linux, if anything
};
inline const std::vector<Platform> platforms = {
${platforms}};

}
")
endfunction()
