# cmake -P pack_test.cmake: the packing step (cmake/zorbel_pack.cmake), run
# as CPack runs it on a folder it staged, on rows of what it must refuse
# and what it must pack.
# Row: name | the archive's format | SOURCE_DATE_EPOCH at configure | the
# environment's when packing, or "unset" | the tool that is missing, or
# "-" | what it must say, or "OK".
# Variables: SOURCE_DIR, WORK_DIR.
cmake_minimum_required(VERSION 3.25)

set(rows
	"packs|tar.gz|1600000000|unset|-|OK"
	"packs_with_the_same_epoch|tar.gz|1600000000|1600000000|-|OK"
	"epoch_differs_from_configure|tar.gz|1600000000|1700000000|-|SOURCE_DATE_EPOCH is 1700000000 here, and was 1600000000 at configure"
	"zip_before_1980|zip|315532799|unset|-|SOURCE_DATE_EPOCH is 315532799, before 1980, which a zip archive cannot hold"
	"no_tar|tar.gz|1600000000|unset|tar|packed with GNU tar (Debian: tar), which configure did not find"
	"no_gzip|tar.gz|1600000000|unset|gzip|packed with gzip (Debian: gzip), which configure did not find"
	"no_zip|zip|1600000000|unset|zip|packed with Info-ZIP's zip (Debian: zip), which configure did not find")
find_program(tar tar REQUIRED)
find_program(gzip gzip REQUIRED)
foreach(row IN LISTS rows)
	string(REPLACE "|" ";" row "${row}")
	list(GET row 0 name)
	list(GET row 1 format)
	list(GET row 2 epoch)
	list(GET row 3 env_epoch)
	list(GET row 4 missing)
	list(GET row 5 expected)
	set(top "${WORK_DIR}/${name}")
	file(REMOVE_RECURSE "${top}")
	file(MAKE_DIRECTORY "${top}/zorbel-test/bin")
	file(WRITE "${top}/zorbel-test/bin/level" "#!/bin/sh\n")
	file(WRITE "${top}/zorbel-test/README.txt" "a file\n")
	set(env -E env)
	if(env_epoch STREQUAL "unset")
		list(APPEND env --unset=SOURCE_DATE_EPOCH)
	else()
		list(APPEND env SOURCE_DATE_EPOCH=${env_epoch})
	endif()
	# No zip here: what is refused must be refused before any tool runs.
	set(tools TAR=${tar} GZIP=${gzip} ZIP=${top}/no-zip)
	if(NOT missing STREQUAL "-")
		string(TOUPPER ${missing} var)
		list(FILTER tools EXCLUDE REGEX "^${var}=")
		list(APPEND tools ${var}=${top}/no-${missing})
	endif()
	list(TRANSFORM tools PREPEND -DCPACK_ZORBEL_)
	execute_process(COMMAND ${CMAKE_COMMAND} ${env} ${CMAKE_COMMAND}
		-DCPACK_TOPLEVEL_DIRECTORY=${top} -DCPACK_PACKAGE_FILE_NAME=zorbel-test
		-DCPACK_ZORBEL_SOURCE_DATE_EPOCH=${epoch} -DCPACK_ZORBEL_FORMAT=${format}
		${tools} -DCPACK_ZORBEL_PROGRAMS=bin
		-P ${SOURCE_DIR}/cmake/zorbel_pack.cmake
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	string(REGEX REPLACE "\n *" " " said "${out}")
	if(expected STREQUAL "OK")
		if(NOT rc EQUAL 0 OR NOT EXISTS "${top}/zorbel-test.${format}")
			message(FATAL_ERROR "${name}: no archive packed (${rc}):\n${out}")
		endif()
	elseif(rc EQUAL 0)
		message(FATAL_ERROR "${name}: packed, and should have said \"${expected}\"")
	else()
		string(FIND "${said}" "${expected}" at)
		if(at LESS 0)
			message(FATAL_ERROR "${name}: said, not \"${expected}\":\n${out}")
		endif()
	endif()
	message(STATUS "${name}: as it must")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
