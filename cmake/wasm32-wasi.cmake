# WebAssembly levels for any WASI runtime and for the page in web/, from
# Debian's clang and lld over Debian's WASI C library (Debian: clang, lld,
# wasi-libc, libc++-dev-wasm32, libclang-rt-dev-wasm32).  CMake 3.25
# knows no WASI system: Generic, whose platform file leaves executables
# without a suffix (cmake/zorbel_level.cmake gives them .wasm).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

find_program(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain_error.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/llvm_tool.cmake)
zorbel_llvm_tool(ZORBEL_WASM_LD wasm-ld)
set(wasi /usr/include/wasm32-wasi)
set(wasi_lib /usr/lib/wasm32-wasi)
if(NOT CMAKE_CXX_COMPILER)
	zorbel_toolchain_error("clang++ not found: the wasm build compiles "
		"the levels with it (Debian: clang)")
elseif(NOT ZORBEL_WASM_LD)
	zorbel_toolchain_error("wasm-ld not found: clang links WebAssembly "
		"with it (Debian: lld)")
elseif(NOT EXISTS ${wasi}/stdio.h OR NOT EXISTS ${wasi_lib}/libc.a)
	zorbel_toolchain_error("No WASI C library in ${wasi} and ${wasi_lib} "
		"(Debian: wasi-libc)")
elseif(NOT EXISTS ${wasi}/c++/v1/cstdio)
	zorbel_toolchain_error("No WASI C++ headers in ${wasi}/c++/v1: the "
		"driver includes <cstdio> (Debian: libc++-dev-wasm32)")
endif()
# Where this clang looks for them, in its own LLVM's resource folder.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --target=wasm32-wasi
	-print-libgcc-file-name OUTPUT_VARIABLE builtins
	OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${builtins}")
	zorbel_toolchain_error("No compiler-rt builtins for wasm32 in "
		"\"${builtins}\", where clang looks for them: it links them into "
		"every WebAssembly program (Debian: libclang-rt-dev-wasm32)")
endif()

# A sysroot of the WASI headers and libraries alone.  Given Debian's own
# root, clang would search /usr/include after them, and a host header
# could slip into a level unseen.
set(CMAKE_SYSROOT ${CMAKE_BINARY_DIR}/wasi-sysroot)
file(MAKE_DIRECTORY ${CMAKE_SYSROOT}/include ${CMAKE_SYSROOT}/lib)
file(CREATE_LINK ${wasi} ${CMAKE_SYSROOT}/include/wasm32-wasi SYMBOLIC)
file(CREATE_LINK ${wasi_lib} ${CMAKE_SYSROOT}/lib/wasm32-wasi SYMBOLIC)

set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
