# cmake -P unknown_platform_test.cmake: the levels configured for a
# platform that cmake/zorbel_platforms.cmake has no row of (Linux on
# mips64, with this machine's compiler standing in) stop configure with a
# message that names the table; no other platform's row stands in.
# Variables: SOURCE_DIR, GENERATOR, WORK_DIR.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/toolchain.cmake" "set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(CMAKE_CXX_COMPILER c++)
")
execute_process(COMMAND ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${SOURCE_DIR}"
	-B "${WORK_DIR}/b" "-DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/toolchain.cmake"
	-DBUILD_TESTING=OFF -DZORBEL_COMMIT=0 -DSOURCE_DATE_EPOCH=0
	OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
string(REGEX REPLACE "\n[\n ]*" " " said "${out}")
if(rc EQUAL 0 OR NOT said MATCHES "No platform Linux on mips64 in cmake/zorbel_platforms.cmake")
	message(FATAL_ERROR "configure for Linux on mips64 should stop naming the "
		"table, and said (${rc}):\n${out}")
endif()
message(STATUS "Linux on mips64: no row, and configure says so")
file(REMOVE_RECURSE "${WORK_DIR}")
