# cmake -P kit_test.cmake: the authors' kit's solve check on this build's
# archive, packed as players get it.  It must solve every patch of every
# level its page gives; and it must fail, naming the archive, the level and
# the patch, on a copy of the archive with a byte changed at each patch's
# first point, and on one whose level was built with another value (where
# the level runs here: a file that nothing here runs is only patched).
# Variables: BINARY_DIR, WORK_DIR, PAGE (the kit's page of this archive),
# PYTHON, CHECK (solve_check.py), REVALUED (level=path of each level built
# with another first byte).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
zorbel_run(cpack cpack --config "${BINARY_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/pack")
file(GLOB archive LIST_DIRECTORIES false "${WORK_DIR}/pack/*.tar.gz" "${WORK_DIR}/pack/*.zip")
get_filename_component(name "${archive}" NAME)
string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" stem "${name}")
get_filename_component(kit "${PAGE}" DIRECTORY)

function(solve_check out_rc out_text archive)
	execute_process(COMMAND "${PYTHON}" "${CHECK}" --strict --kit "${kit}" "${archive}"
		OUTPUT_VARIABLE text ERROR_VARIABLE text RESULT_VARIABLE rc)
	set(${out_rc} "${rc}" PARENT_SCOPE)
	set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

# The page's levels, their files, their patches and each patch's first
# offset.
file(STRINGS "${PAGE}" lines)
set(patches)
set(level "")
set(patch "")
foreach(line IN LISTS lines)
	if(line MATCHES "^### `([^`]+)`: `([^`]+)`$")
		set(patch "${CMAKE_MATCH_1}: ${CMAKE_MATCH_2}")
		list(APPEND patches "${patch}")
		set(level_of_${CMAKE_MATCH_2} "${CMAKE_MATCH_1}")
	elseif(line MATCHES "^## `([^`]+)`$")
		set(level "${CMAKE_MATCH_1}")
		set(patch "")
	elseif(line MATCHES "^- file: `([^`]+)`$")
		set(file_${level} "${CMAKE_MATCH_1}")
	elseif(line MATCHES "^- run with: `([^`]+)`$")
		set(run_with "${CMAKE_MATCH_1}")
	elseif(patch AND NOT DEFINED at_${patch} AND line MATCHES "^\\| [^|]+ \\| (0x[0-9a-f]+) \\|")
		set(at_${patch} "${CMAKE_MATCH_1}")
	endif()
endforeach()
if(NOT patches)
	message(FATAL_ERROR "${PAGE}: no patch")
endif()

# As it is: every patch solves its level, and the check says so of each.
# Run from a kit laid out as a release's (its scripts beside its pages, no
# --kit), it leaves nothing in that folder, whatever the environment asks
# of Python's caches.
get_filename_component(scripts "${CHECK}" DIRECTORY)
set(shipped_kit "${WORK_DIR}/release_kit")
file(COPY "${CHECK}" "${scripts}/solutions.py" "${scripts}/wine.sh" "${PAGE}"
	DESTINATION "${shipped_kit}")
file(GLOB kit_files RELATIVE "${shipped_kit}" "${shipped_kit}/*")
get_filename_component(check_name "${CHECK}" NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONDONTWRITEBYTECODE
	"${PYTHON}" "${shipped_kit}/${check_name}" --strict "${archive}"
	OUTPUT_VARIABLE text ERROR_VARIABLE text RESULT_VARIABLE rc)
file(GLOB after RELATIVE "${shipped_kit}" "${shipped_kit}/*")
if(NOT after STREQUAL kit_files)
	message(FATAL_ERROR "the kit's solve check left its folder holding ${after}, where "
		"it held ${kit_files}")
endif()
list(LENGTH patches n)
set(done "${n} solved and run, 0 patched only, 0 failed")
if(run_with STREQUAL "none")
	set(done "0 solved and run, ${n} patched only, 0 failed")
endif()
if(NOT rc EQUAL 0 OR NOT text MATCHES "\n${done}\n$")
	message(FATAL_ERROR "the kit's solve check on ${name} (${rc}), where \"${done}\" "
		"was due:\n${text}")
endif()
foreach(patch IN LISTS patches)
	string(FIND "${text}" "${name}: ${patch}: patched at " at)
	if(at LESS 0)
		message(FATAL_ERROR "the kit's solve check says nothing of ${patch}:\n${text}")
	endif()
endforeach()
message(STATUS "${name}: ${done}")

# Run as the release command runs it, with no Wine of the tests': it makes
# a Wine prefix of its own, and leaves nothing of it in the temp folder,
# where Wine puts its server's folder.
if(run_with STREQUAL "wine")
	file(GLOB before LIST_DIRECTORIES true /tmp/wine-* /tmp/.wine-*/server-*)
	execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=WINEPREFIX
		"${PYTHON}" "${CHECK}" --strict --kit "${kit}" "${archive}"
		OUTPUT_VARIABLE text ERROR_VARIABLE text RESULT_VARIABLE rc)
	file(GLOB after LIST_DIRECTORIES true /tmp/wine-* /tmp/.wine-*/server-*)
	if(NOT rc EQUAL 0 OR NOT text MATCHES "\n${done}\n$")
		message(FATAL_ERROR "the kit's solve check with a Wine prefix of its own on "
			"${name} (${rc}), where \"${done}\" was due:\n${text}")
	endif()
	list(REMOVE_ITEM after ${before})
	if(after)
		message(FATAL_ERROR "the kit's solve check left Wine's ${after} in the temp folder")
	endif()
	message(STATUS "${name}: with a Wine prefix of its own, ${done}, and nothing left in /tmp")
endif()

# A copy of the archive, its folder changed by `edit` (a file of CMake
# code run on the unpacked folder, ${root}), its SHA256SUMS made anew, and
# packed as the original.
function(broken out edit)
	set(dir "${WORK_DIR}/broken")
	file(REMOVE_RECURSE "${dir}")
	zorbel_unpack("${archive}" "${dir}/x")
	set(root "${dir}/x/${stem}")
	include("${edit}")
	# Its own sums made anew, as a build of other bytes would have them:
	# the check is to tell the level, not the sums, apart.
	file(STRINGS "${root}/SHA256SUMS" listed)
	set(sums "")
	foreach(line IN LISTS listed)
		string(REGEX REPLACE "^[0-9a-f]+  " "" file "${line}")
		file(SHA256 "${root}/${file}" sum)
		string(APPEND sums "${sum}  ${file}\n")
	endforeach()
	file(WRITE "${root}/SHA256SUMS" "${sums}")
	zorbel_pack("${dir}/${name}" "${dir}/x" "${stem}")
	set(${out} "${dir}/${name}" PARENT_SCOPE)
endfunction()

function(expect_failed what archive patch)
	solve_check(rc text "${archive}")
	if(rc EQUAL 0 OR NOT text MATCHES "\nFAILED: ${name}: ${patch}[: (]")
		message(FATAL_ERROR "the kit's solve check on ${name} ${what} (${rc}) does not "
			"fail naming ${name}: ${patch}:\n${text}")
	endif()
	string(REGEX MATCH "\nFAILED: ${name}: ${patch}[^\n]*" said "${text}")
	string(STRIP "${said}" said)
	message(STATUS "${what}: ${said}")
endfunction()

# A byte changed at each patch's first point.
foreach(patch IN LISTS patches)
	string(REGEX MATCH "^([^:]+): (.+)$" _ "${patch}")
	set(level "${CMAKE_MATCH_1}")
	set(at "${at_${patch}}")
	set(edit "${WORK_DIR}/edit.cmake")
	# Python's lines without a semicolon, which a CMake list would split.
	file(WRITE "${edit}" "zorbel_run(\"changing a byte\" \"${PYTHON}\" -c \"import sys
p, at = sys.argv[1], int(sys.argv[2], 16)
b = bytearray(open(p, 'rb').read())
b[at] ^= 0xff
open(p, 'wb').write(b)\" \"\${root}/${file_${level}}\" ${at})\n")
	broken(copy "${edit}")
	expect_failed("with the byte at ${at} of ${file_${level}} changed" "${copy}" "${patch}")
endforeach()

# Each level built with another value, where it runs here.
foreach(entry IN LISTS REVALUED)
	string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
	set(level "${CMAKE_MATCH_1}")
	set(built "${CMAKE_MATCH_2}")
	if(run_with STREQUAL "none")
		message(STATUS "${level} with another value: not run here, so not told apart")
		continue()
	endif()
	set(edit "${WORK_DIR}/edit.cmake")
	file(WRITE "${edit}" "file(COPY_FILE \"${built}\" \"\${root}/${file_${level}}\")\n")
	broken(copy "${edit}")
	foreach(patch IN LISTS patches)
		if(patch MATCHES "^${level}: ")
			expect_failed("with ${level} built with another value" "${copy}" "${patch}")
		endif()
	endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
