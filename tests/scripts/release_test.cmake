# cmake -P release_test.cmake: the release command stops at a workflow that
# fails, naming it, runs none after it, and leaves no release folder: an
# earlier release of the version stays as it was, and nothing half-made
# is left beside it.  The workflows are played by a stub that records what
# it is asked and fails for the first platform's.
# Variables: SOURCE_DIR, WORK_DIR.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/zorbel_platforms.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(dist "${WORK_DIR}/a dist")
set(log "${WORK_DIR}/log")
list(GET ZORBEL_PLATFORMS 0 first)
set(failing "${ZORBEL_PLATFORM_${first}_PRESET}")
file(WRITE "${WORK_DIR}/workflow" "#!/bin/sh\necho \"$*\" >>'${log}'\n"
	"[ \"$3\" != '${failing}' ]\n")
file(CHMOD "${WORK_DIR}/workflow" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${dist}/1.0.0/SHA256SUMS" "an earlier release\n")

# Python is not reached: any program stands for it.
execute_process(COMMAND ${CMAKE_COMMAND} "-DWORKFLOW=${WORK_DIR}/workflow" "-DDIST=${dist}"
	"-DPYTHON=${CMAKE_COMMAND}"
	-P "${SOURCE_DIR}/packaging/release.cmake"
	OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
string(REGEX REPLACE "\n *" " " said "${out}")
set(want "release: workflow ${failing} (${first}) failed (1): no release made")
string(FIND "${said}" "${want}" at)
if(rc EQUAL 0 OR at LESS 0)
	message(FATAL_ERROR "the release command, its workflow ${failing} failing, "
		"should stop with \"${want}\", and said (${rc}): ${out}")
endif()
file(READ "${log}" asked)
if(NOT asked STREQUAL "--workflow --preset ${failing}\n")
	message(FATAL_ERROR "the release command ran, its first workflow failing:\n${asked}")
endif()
file(GLOB left RELATIVE "${dist}" LIST_DIRECTORIES true "${dist}/*" "${dist}/.*")
file(READ "${dist}/1.0.0/SHA256SUMS" earlier)
if(NOT left STREQUAL "1.0.0" OR NOT earlier STREQUAL "an earlier release\n")
	message(FATAL_ERROR "a failed release left ${left} in ${dist}, where the earlier "
		"release alone, as it was, is due")
endif()
message(STATUS "a failing ${failing} stops the release, naming it; nothing after it "
	"ran, and the earlier release is as it was")
file(REMOVE_RECURSE "${WORK_DIR}")
