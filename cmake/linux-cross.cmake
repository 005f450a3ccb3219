# Linux programs for another processor, from Debian's cross compiler, run
# on the build machine by qemu-user: the platform's row in
# zorbel_platforms.cmake names its triple, its packages and its emulator.
# Included by a toolchain file that sets ZORBEL_CROSS to the row's name.
include(${CMAKE_CURRENT_LIST_DIR}/zorbel_platforms.cmake)
set(row ZORBEL_PLATFORM_${ZORBEL_CROSS})
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${${row}_PROCESSOR})

set(triple ${${row}_TRIPLE})
find_program(CMAKE_CXX_COMPILER ${triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
	include(${CMAKE_CURRENT_LIST_DIR}/toolchain_error.cmake)
	zorbel_toolchain_error("${triple}-g++ not found: the ${${row}_SERVES} levels "
		"need Debian's cross compiler (${${row}_PACKAGE})")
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
find_program(ZORBEL_QEMU ${${row}_EMULATOR})
if(ZORBEL_QEMU)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORBEL_QEMU} -L /usr/${triple})
endif()
