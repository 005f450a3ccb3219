# cmake -P release_test.cmake: the release command on a small fake
# release.  A copy of the command in a source of its own, whose builds
# stand ready as each workflow would leave them (an archive, its CPack
# configuration, BUILDINFO and kit page per platform of
# cmake/zorbel_platforms.cmake); the workflows are played by a stub that
# records what it is asked and fails where told, the kit's solve check by
# one that records its arguments and ends as told.  Each row: how the
# release goes, and what it must say and leave.
#   made: every line of SHA256SUMS, the armoured signature that verifies,
#     the kit, the solve check run --strict on the whole folder, the
#     earlier release replaced and nothing of it left, and no gpg agent
#     left running that the release started;
#   first_workflow_fails, dirty, solve_check_fails: a stop that names
#     what failed, runs nothing after, and leaves the earlier release as it
#     was and nothing half-made beside it.
# Variables: SOURCE_DIR, WORK_DIR, ROWS (the rows to run, comma-separated),
# GPG (for made).
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/zorbel_platforms.cmake)
string(REPLACE "," ";" ROWS "${ROWS}")
foreach(row IN LISTS ROWS)
	if(NOT row MATCHES "^(made|first_workflow_fails|dirty|solve_check_fails)$")
		message(FATAL_ERROR "no row ${row}")
	endif()
endforeach()
if(NOT ROWS)
	message(FATAL_ERROR "no row to run: give ROWS")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
set(failed "")
function(fail row)
	string(CONCAT text ${ARGN})
	message(SEND_ERROR "${row}: ${text}")
	set_property(GLOBAL APPEND PROPERTY failed ${row})
endfunction()

# The source, its builds ready, and an earlier release of the version.
function(fake_source source dirty_at)
	file(COPY "${SOURCE_DIR}/packaging" DESTINATION "${source}")
	file(COPY "${SOURCE_DIR}/cmake/zorbel_platforms.cmake" DESTINATION "${source}/cmake")
	foreach(p IN LISTS ZORBEL_PLATFORMS)
		set(build "${source}/build/${ZORBEL_PLATFORM_${p}_PRESET}")
		set(stem "zorbel-1.0.0-${p}")
		file(WRITE "${build}/CPackConfig.cmake"
			"set(CPACK_PACKAGE_FILE_NAME \"${stem}\")\nset(CPACK_PACKAGE_VERSION 1.0.0)\n")
		file(WRITE "${build}/${stem}.tar.gz" "the archive of ${p}\n")
		set(commit 0123abc)
		if(p STREQUAL dirty_at)
			set(commit 0123abc-dirty)
		endif()
		file(WRITE "${build}/BUILDINFO" "commit: ${commit}\n")
		file(WRITE "${build}/kit/${stem}.md" "the kit's page of ${p}\n")
	endforeach()
endfunction()

function(release row fail_at dirty_at solve_status sign out_rc out_said)
	set(dir "${WORK_DIR}/${row}")
	set(source "${dir}/a source")
	fake_source("${source}" "${dirty_at}")
	file(WRITE "${dir}/dist/1.0.0/SHA256SUMS" "an earlier release\n")
	file(WRITE "${dir}/workflow" "#!/bin/sh\necho \"$*\" >>'${dir}/workflows'\n"
		"[ \"$3\" != '${fail_at}' ]\n")
	file(WRITE "${dir}/python" "#!/bin/sh\necho \"$*\" >>'${dir}/solve_check'\n"
		"exit ${solve_status}\n")
	foreach(stub workflow python)
		file(CHMOD "${dir}/${stub}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
	endforeach()
	set(signing)
	if(sign)
		set(signing "-DSIGN=${sign}")
	endif()
	execute_process(COMMAND ${CMAKE_COMMAND} "-DWORKFLOW=${dir}/workflow"
		"-DDIST=${dir}/dist" "-DPYTHON=${dir}/python" ${signing}
		-P "${source}/packaging/release.cmake"
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	string(REGEX REPLACE "\n *" " " said "${out}")
	set(${out_rc} "${rc}" PARENT_SCOPE)
	set(${out_said} "${said}" PARENT_SCOPE)
endfunction()

function(read_or_none out path)
	set(text "")
	if(EXISTS "${path}")
		file(READ "${path}" text)
	endif()
	set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A release that stops: it says why, ran no workflow after the one that
# failed, and leaves the earlier release alone.
function(expect_stop row want ran)
	set(dir "${WORK_DIR}/${row}")
	string(FIND "${said}" "${want}: no release made" at)
	if(rc EQUAL 0 OR at LESS 0)
		fail(${row} "the release should stop with \"${want}: no release made\", and "
			"said (${rc}): ${said}")
	endif()
	read_or_none(asked "${dir}/workflows")
	if(NOT asked STREQUAL ran)
		fail(${row} "the workflows run were\n${asked}where\n${ran}was due")
	endif()
	file(GLOB left RELATIVE "${dir}/dist" LIST_DIRECTORIES true "${dir}/dist/*" "${dir}/dist/.*")
	read_or_none(earlier "${dir}/dist/1.0.0/SHA256SUMS")
	if(NOT left STREQUAL "1.0.0" OR NOT earlier STREQUAL "an earlier release\n")
		fail(${row} "a failed release left ${left} in dist/, where the earlier release "
			"alone, as it was, is due")
	endif()
	message(STATUS "${row}: stops, saying \"${want}\"; the earlier release is as it was")
endfunction()

set(all_workflows "")
foreach(p IN LISTS ZORBEL_PLATFORMS)
	string(APPEND all_workflows "--workflow --preset ${ZORBEL_PLATFORM_${p}_PRESET}\n")
endforeach()
list(GET ZORBEL_PLATFORMS 0 first)
set(first_preset "${ZORBEL_PLATFORM_${first}_PRESET}")
list(GET ZORBEL_PLATFORMS -1 last)

if("first_workflow_fails" IN_LIST ROWS)
	release(first_workflow_fails ${first_preset} "" 0 "" rc said)
	expect_stop(first_workflow_fails "release: workflow ${first_preset} (${first}) failed (1)"
		"--workflow --preset ${first_preset}\n")
endif()
if("dirty" IN_LIST ROWS)
	release(dirty "" ${last} 0 "" rc said)
	string(CONCAT want "release: zorbel-1.0.0-${last} is built from \"0123abc-dirty\", "
		"not from a commit: commit the changes, and run the release again")
	expect_stop(dirty "${want}" "${all_workflows}")
endif()
if("solve_check_fails" IN_LIST ROWS)
	release(solve_check_fails "" "" 1 "" rc said)
	expect_stop(solve_check_fails "release: the kit's solve check failed on the release (1)"
		"${all_workflows}")
endif()

if("made" IN_LIST ROWS)
	# A key of the test's own, its agent stopped before the release, which
	# is to start what it signs with and stop it.
	set(ENV{GNUPGHOME} "${WORK_DIR}/gnupg")
	file(MAKE_DIRECTORY "$ENV{GNUPGHOME}")
	file(CHMOD "$ENV{GNUPGHOME}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
	execute_process(COMMAND "${GPG}" --batch --pinentry-mode loopback --passphrase ""
		--quick-gen-key "release test <release@zorbel.invalid>" ed25519 sign never
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "gpg could not make the test's key (${rc}): ${out}")
	endif()
	get_filename_component(bin "${GPG}" DIRECTORY)
	find_program(gpgconf gpgconf HINTS "${bin}" REQUIRED NO_CACHE)
	find_program(gpg_connect gpg-connect-agent HINTS "${bin}" REQUIRED NO_CACHE)
	execute_process(COMMAND "${gpgconf}" --kill all)
	release(made "" "" 0 release@zorbel.invalid rc said)
	set(dir "${WORK_DIR}/made")
	set(release "${dir}/dist/1.0.0")
	if(NOT rc EQUAL 0)
		fail(made "the release failed (${rc}): ${said}")
	endif()
	# Asked before anything here starts an agent again.
	foreach(agent gpg-agent keyboxd dirmngr)
		set(which "")
		if(NOT agent STREQUAL "gpg-agent")
			set(which --${agent})
		endif()
		execute_process(COMMAND "${gpg_connect}" --no-autostart ${which} "GETINFO pid" /bye
			OUTPUT_VARIABLE pid ERROR_QUIET)
		if(pid MATCHES "(^|\n)D [0-9]+")
			fail(made "the release left gpg's ${agent} running, which it started: ${pid}")
		endif()
	endforeach()
	read_or_none(asked "${dir}/workflows")
	if(NOT asked STREQUAL all_workflows)
		fail(made "the workflows run were\n${asked}where\n${all_workflows}was due")
	endif()
	file(GLOB left RELATIVE "${dir}/dist" LIST_DIRECTORIES true "${dir}/dist/*" "${dir}/dist/.*")
	if(NOT left STREQUAL "1.0.0")
		fail(made "dist/ holds ${left}, where the release alone is due")
	endif()
	# Every archive's line, in the rows' order, with its sum.
	set(want "")
	foreach(p IN LISTS ZORBEL_PLATFORMS)
		file(SHA256 "${dir}/a source/build/${ZORBEL_PLATFORM_${p}_PRESET}/zorbel-1.0.0-${p}.tar.gz" sum)
		string(APPEND want "${sum}  zorbel-1.0.0-${p}.tar.gz\n")
	endforeach()
	read_or_none(sums "${release}/SHA256SUMS")
	if(NOT sums STREQUAL want)
		fail(made "SHA256SUMS holds\n${sums}where\n${want}was due")
	endif()
	file(READ "${release}/SHA256SUMS.asc" signature HEX)
	string(SUBSTRING "${signature}" 0 58 head)
	string(HEX "-----BEGIN PGP SIGNATURE-----" armour)
	if(NOT head STREQUAL armour)
		fail(made "SHA256SUMS.asc is no ASCII-armoured signature: it begins ${head} in hex")
	endif()
	execute_process(COMMAND "${GPG}" --verify SHA256SUMS.asc SHA256SUMS
		WORKING_DIRECTORY "${release}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
	if(NOT rc EQUAL 0)
		fail(made "the signature does not verify SHA256SUMS (${rc})")
	endif()
	file(GLOB kit RELATIVE "${release}/kit" "${release}/kit/*")
	set(pages solve_check.py solutions.py wine.sh README.md)
	foreach(p IN LISTS ZORBEL_PLATFORMS)
		list(APPEND pages "zorbel-1.0.0-${p}.md")
	endforeach()
	list(SORT kit)
	list(SORT pages)
	if(NOT kit STREQUAL pages)
		fail(made "kit/ holds ${kit}, where ${pages} is due")
	endif()
	read_or_none(checked "${dir}/solve_check")
	set(partial "${dir}/dist/.release-partial")
	if(NOT checked STREQUAL "${partial}/kit/solve_check.py --strict ${partial}\n")
		fail(made "the kit's solve check was run as\n${checked}where "
			"${partial}/kit/solve_check.py --strict ${partial} was due")
	endif()
	execute_process(COMMAND "${gpgconf}" --kill all)
	get_property(failed GLOBAL PROPERTY failed)
	if(NOT failed)
		message(STATUS "made: every archive's sum, signed and armoured, the kit, the "
			"solve check run --strict on the folder, the earlier release gone, and no "
			"agent left")
	endif()
endif()

get_property(failed GLOBAL PROPERTY failed)
if(failed)
	message(FATAL_ERROR "rows failed: ${failed}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
