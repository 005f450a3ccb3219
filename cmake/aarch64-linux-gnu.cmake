# arm64 Linux programs from Debian's cross compiler (g++-aarch64-linux-gnu),
# run on the build machine by qemu-user (Debian: qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER ${triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
	include(${CMAKE_CURRENT_LIST_DIR}/toolchain_error.cmake)
	zorbel_toolchain_error("${triple}-g++ not found: the arm64 levels need "
		"Debian's cross compiler (g++-aarch64-linux-gnu)")
endif()
# GoogleTest, built for the target for the in-process tests, enables C.
find_program(CMAKE_C_COMPILER ${triple}-gcc)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The tests run the levels under qemu where it is installed.  -L lets it
# find the target's loader and libraries for the programs that are not
# static, the in-process tests among them.
find_program(ZORBEL_QEMU qemu-aarch64)
if(ZORBEL_QEMU)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORBEL_QEMU} -L /usr/${triple})
endif()
