# Windows x86-64 console programs from MinGW-w64, as cmake/zorbel_platforms.cmake's
# row win64 names them (its compiler's package among them).
include(${CMAKE_CURRENT_LIST_DIR}/zorbel_platforms.cmake)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple ${ZORBEL_PLATFORM_win64_TRIPLE})
find_program(CMAKE_CXX_COMPILER ${triple}-g++)
find_program(CMAKE_RC_COMPILER ${triple}-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
	include(${CMAKE_CURRENT_LIST_DIR}/toolchain_error.cmake)
	zorbel_toolchain_error("${triple}-g++ or ${triple}-windres not found: "
		"the ${ZORBEL_PLATFORM_win64_SERVES} levels need MinGW-w64 "
		"(Debian: ${ZORBEL_PLATFORM_win64_PACKAGE})")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The tests run the .exe files under Wine where it is installed: the
# emulator of the platform's row.
find_program(ZORBEL_WINE ${ZORBEL_PLATFORM_win64_EMULATOR})
if(ZORBEL_WINE)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORBEL_WINE})
endif()
