# macOS programs for Intel and Apple Silicon Macs, both slices in one
# universal file, from Debian's clang, lld and llvm (Debian: clang, lld,
# llvm) over the Darwin layer in cmake/darwin.  A native build on a Mac uses
# Apple's SDK instead: configure there without this file, with
# -DCMAKE_OSX_ARCHITECTURES="x86_64;arm64".
set(CMAKE_SYSTEM_NAME Darwin)

set(CMAKE_OSX_ARCHITECTURES x86_64 arm64)
# The oldest the layer allows for x86-64; clang raises it to 11.0, the
# first macOS on Apple Silicon, for the arm64 slice.
set(CMAKE_OSX_DEPLOYMENT_TARGET 10.15)
set(CMAKE_OSX_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/darwin)

find_program(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET})
include(${CMAKE_CURRENT_LIST_DIR}/toolchain_error.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/llvm_tool.cmake)
zorbel_llvm_tool(ZORBEL_LD64 ld64.lld)
zorbel_llvm_tool(ZORBEL_LIPO llvm-lipo)
if(NOT CMAKE_CXX_COMPILER)
	zorbel_toolchain_error("clang++ not found: the macOS build compiles "
		"both slices with it (Debian: clang)")
elseif(NOT ZORBEL_LD64)
	zorbel_toolchain_error("ld64.lld not found: the macOS build links each "
		"slice with it (Debian: lld)")
elseif(NOT ZORBEL_LIPO)
	zorbel_toolchain_error("llvm-lipo not found: the macOS build joins the "
		"slices with it (Debian: llvm)")
endif()

# clang builds each slice and joins them with the tools a Mac calls ld and
# lipo: here lld's Mach-O linker and llvm-lipo, under those names, first on
# clang's PATH.  For each slice it also makes a folder for a temporary file
# and leaves it behind: in the build's own TMPDIR, not the machine's.
set(tools ${CMAKE_BINARY_DIR}/darwin-tools)
file(MAKE_DIRECTORY ${tools} ${tools}/tmp)
file(CREATE_LINK ${ZORBEL_LIPO} ${tools}/lipo SYMBOLIC)
file(CREATE_LINK ${ZORBEL_LD64} ${tools}/ld64.lld SYMBOLIC)
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
	--modify PATH=path_list_prepend:${tools} TMPDIR=${tools}/tmp)
# The link the same, through a script that also explains a symbol the
# Darwin layer lacks.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -DZORBEL_TOOLS=${tools}
	-P ${CMAKE_CURRENT_LIST_DIR}/darwin_link.cmake --)
# The layer has no C++ library, and the levels use none.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib++")

set(CMAKE_FIND_ROOT_PATH ${CMAKE_OSX_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
