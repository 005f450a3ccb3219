# cmake -P toolchain_error_test.cmake: a toolchain file that stops through
# zorbel_toolchain_error() says its own message and nothing after it of a
# build program not found, which CMake would add when the toolchain file
# stops before it has looked for Ninja.
# Variables: SOURCE_DIR, WORK_DIR, GENERATOR.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/src/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\nproject(t CXX)\n")
file(WRITE "${WORK_DIR}/toolchain.cmake"
	"include(\"${SOURCE_DIR}/cmake/toolchain_error.cmake\")\n"
	"zorbel_toolchain_error(\"the tool this test lacks (Debian: none)\")\n")
execute_process(COMMAND ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${WORK_DIR}/src"
	-B "${WORK_DIR}/b" "-DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/toolchain.cmake"
	OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
zorbel_expect_stop("configure with the toolchain file" "${rc}" "${out}"
	"the tool this test lacks \\(Debian: none\\)")
if(out MATCHES "CMAKE_MAKE_PROGRAM|unable to find a build program")
	message(FATAL_ERROR "Configure says a build program was not found, "
		"which is not so:\n${out}")
endif()
message(STATUS "the toolchain's message alone")
file(REMOVE_RECURSE "${WORK_DIR}")
