# cmake -P rebuild_from_clone.cmake: checks the archive of the build under
# test as README.md tells anyone to: the lines of its block under
# "Checking an archive against a rebuild", as they stand there, run in a
# fresh clone of the source's commit, with `archive` and `info` set to
# the archive packed here and its BUILDINFO.  The two sums they print must
# be the same.
# Variables: SOURCE_DIR, BINARY_DIR, WORK_DIR, JOBS, README.
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
zorbel_run("pack the build under test" cpack --config "${BINARY_DIR}/CPackConfig.cmake"
	-B "${WORK_DIR}/tested")
file(GLOB archive "${WORK_DIR}/tested/*.tar.gz" "${WORK_DIR}/tested/*.zip")
list(LENGTH archive count)
if(NOT count EQUAL 1)
	message(FATAL_ERROR "cpack made ${count} archives, not one: ${archive}")
endif()
zorbel_unpack("${archive}" "${WORK_DIR}/unpacked")
file(GLOB info "${WORK_DIR}/unpacked/*/BUILDINFO")
file(STRINGS "${info}" commit REGEX "^commit: ")
if(commit MATCHES "-dirty$")
	message("skipped: the build under test has changes not committed, and a "
		"clone of its commit is other source (${commit})")
	file(REMOVE_RECURSE "${WORK_DIR}")
	return()
endif()

file(READ "${README}" readme)
string(FIND "${readme}" "\n## Checking an archive against a rebuild\n" at)
if(at LESS 0)
	message(FATAL_ERROR "${README} has no \"Checking an archive against a rebuild\"")
endif()
string(SUBSTRING "${readme}" ${at} -1 readme)
if(NOT readme MATCHES "\n```\narchive=[^\n]*\ninfo=[^\n]*\n(([^`\n][^\n]*\n)+)```\n")
	message(FATAL_ERROR "${README}: no block of commands that begins with "
		"archive= and info= under \"Checking an archive against a rebuild\"")
endif()
set(lines "${CMAKE_MATCH_1}")

zorbel_run(clone git clone -q "${SOURCE_DIR}" "${WORK_DIR}/clone")
unset(ENV{SOURCE_DATE_EPOCH})
set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} ${JOBS})
execute_process(COMMAND sh -ec "archive='${archive}'\ninfo='${info}'\n${lines}"
	WORKING_DIRECTORY "${WORK_DIR}/clone"
	OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "README.md's lines failed (${rc}):\n${out}")
endif()
if(out MATCHES "BUILDINFO names")
	message(FATAL_ERROR "README.md's lines say this system is not the one "
		"BUILDINFO names, and it is:\n${out}")
endif()
string(REGEX MATCHALL "(^|\n)[0-9a-f]+  [^\n]+" sums "${out}")
list(LENGTH sums count)
if(NOT count EQUAL 2)
	message(FATAL_ERROR "README.md's lines printed ${count} sums, not two:\n${out}")
endif()
list(GET sums 0 tested)
list(GET sums 1 rebuilt)
string(REGEX REPLACE "^\n?([0-9a-f]+) .*" "\\1" tested_sum "${tested}")
string(REGEX REPLACE "^\n?([0-9a-f]+) .*" "\\1" rebuilt_sum "${rebuilt}")
if(NOT tested_sum STREQUAL rebuilt_sum)
	message(FATAL_ERROR "The rebuild from a clone is another archive:${tested}${rebuilt}")
endif()
message(STATUS "rebuilt from a clone of ${commit}:${tested}${rebuilt}")

# On another system than BUILDINFO's, the lines say so, naming both.
if(NOT lines MATCHES "\n(system=[^\n]*\n[^\n]*BUILDINFO names[^\n]*\n)")
	message(FATAL_ERROR "README.md's lines do not compare this system with "
		"the one BUILDINFO names")
endif()
set(compare "${CMAKE_MATCH_1}")
file(STRINGS "${info}" here REGEX "^system: ")
string(REPLACE "system: " "" here "${here}")
set(other "${WORK_DIR}/BUILDINFO of another system")
file(WRITE "${other}" "system: Debian GNU/Linux 99 (elsewhere), 99.1\n")
execute_process(COMMAND sh -ec "info='${other}'\n${compare}"
	OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
string(FIND "${out}" "This system is ${here}, and BUILDINFO names Debian GNU/Linux 99 (elsewhere), 99.1:" at)
if(NOT rc EQUAL 0 OR at LESS 0)
	message(FATAL_ERROR "README.md's lines, given the BUILDINFO of another "
		"system, said (${rc}):\n${out}")
endif()
message(STATUS "on another system the lines say: ${out}")
file(REMOVE_RECURSE "${WORK_DIR}")
