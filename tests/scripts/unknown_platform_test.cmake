# cmake -P unknown_platform_test.cmake: the levels configured for a
# platform that cmake/zorbel_platforms.cmake has no row of (Linux on
# mips64, with this machine's compiler standing in) stop configure with a
# message that names the table; no other platform's row stands in.  And a
# second row of a platform (Linux on x86-64 again) stops the lookup,
# naming both rows, where the last had silently won.
# Variables: SOURCE_DIR, GENERATOR, WORK_DIR.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/toolchain.cmake" "set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(CMAKE_CXX_COMPILER c++)
")
execute_process(COMMAND ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${SOURCE_DIR}"
	-B "${WORK_DIR}/b" "-DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/toolchain.cmake"
	-DBUILD_TESTING=OFF -DZORBEL_COMMIT=0 -DSOURCE_DATE_EPOCH=0
	OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
zorbel_expect_stop("configure for Linux on mips64" "${rc}" "${out}"
	"No platform Linux on mips64 in cmake/zorbel_platforms.cmake")
message(STATUS "Linux on mips64: no row, and configure says so")

file(WRITE "${WORK_DIR}/two_rows.cmake" "
include(\"${SOURCE_DIR}/cmake/zorbel_platforms.cmake\")
zorbel_platform(Linux-x86_64-clang PRESET dev-clang SYSTEM Linux PROCESSOR x86_64
	FORMAT ELF MACHINES x86_64 PLAIN_CHAR signed LABELS \"Linux x86-64 (clang)\"
	SERVES \"Linux on x86-64\" MACHINES_TEXT \"PCs\" OBJDUMP LLVM IMPORTS \"\")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
zorbel_this_platform(row)
message(STATUS \"took \${row}\")
")
execute_process(COMMAND ${CMAKE_COMMAND} -P "${WORK_DIR}/two_rows.cmake"
	OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
set(want "Two platforms of cmake/zorbel_platforms.cmake, Linux-x86_64 and Linux-x86_64-clang, are Linux on x86_64")
zorbel_expect_stop("the lookup of two rows of Linux on x86-64" "${rc}" "${out}" "${want}")
message(STATUS "Linux on x86-64 twice: both rows named")

# A processor by another of the names CMake gives it (tests/harness/
# processors.def): Windows says AMD64, macOS arm64, where the rows say
# x86_64 and aarch64.
foreach(case "Windows AMD64 win64" "Linux arm64 Linux-aarch64" "Linux aarch64 Linux-aarch64")
	string(REPLACE " " ";" case "${case}")
	list(GET case 0 system)
	list(GET case 1 processor)
	list(GET case 2 want)
	file(WRITE "${WORK_DIR}/alias.cmake" "
include(\"${SOURCE_DIR}/cmake/zorbel_platforms.cmake\")
set(CMAKE_SYSTEM_NAME ${system})
set(CMAKE_SYSTEM_PROCESSOR ${processor})
zorbel_this_platform(row)
message(STATUS \"took \${row}\")
")
	execute_process(COMMAND ${CMAKE_COMMAND} -P "${WORK_DIR}/alias.cmake"
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0 OR NOT out MATCHES "-- took ${want}\n")
		message(FATAL_ERROR "${system} on ${processor} should be ${want}, and (${rc}): ${out}")
	endif()
	message(STATUS "${system} on ${processor}: ${want}")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
