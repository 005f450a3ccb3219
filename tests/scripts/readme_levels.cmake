# cmake -P readme_levels.cmake: the player README names the levels the
# build ships, and none other.  A copy of the source whose build ships one
# level of the tests' own, and none of the project's, is configured for
# this build's platform: its README lists that level, runs it in its
# examples, and names no other.
# Variables: SOURCE_DIR, WORK_DIR, ARGS (this build's toolchain), FIXTURE
# (the fixture level's source).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(source "${WORK_DIR}/source")
zorbel_copy_source("${SOURCE_DIR}" "${source}")
get_filename_component(level "${FIXTURE}" NAME_WE)
file(COPY "${FIXTURE}" DESTINATION "${source}/levels")
file(READ "${source}/CMakeLists.txt" top)
string(REGEX MATCHALL "\nzorbel_level\\([^)]*\\)" levels "${top}")
if(NOT levels)
	message(FATAL_ERROR "no zorbel_level() in ${SOURCE_DIR}/CMakeLists.txt")
endif()
foreach(line IN LISTS levels)
	string(REPLACE "${line}" "" top "${top}")
endforeach()
string(REPLACE "\nget_property(ZORBEL_LEVELS" "\nzorbel_level(${level})\nget_property(ZORBEL_LEVELS"
	top "${top}")
file(WRITE "${source}/CMakeLists.txt" "${top}")

zorbel_run(configure ${CMAKE_COMMAND} -S "${source}" -B "${WORK_DIR}/build"
	-DBUILD_TESTING=OFF ${ARGS})
file(READ "${WORK_DIR}/build/README.txt" readme)
string(REGEX MATCHALL "zorbel_[a-z0-9_]+" named "${readme}")
list(LENGTH named n)
list(REMOVE_DUPLICATES named)
if(NOT named STREQUAL level OR n LESS 2)
	message(FATAL_ERROR "the README of a build that ships ${level} alone names "
		"${named} (${n} times), where ${level} alone is due, in its list and its "
		"examples:\n${readme}")
endif()
message(STATUS "the README of a build that ships ${level} alone names it ${n} times, "
	"and no other level")
file(REMOVE_RECURSE "${WORK_DIR}")
