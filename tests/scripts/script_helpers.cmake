# Shared by the test scripts run with cmake -P.

# zorbel_run(<what> <command>...): runs the command, quietly, or fails.
function(zorbel_run what)
	execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE out
		RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "${what} failed:\n${out}")
	endif()
endfunction()

# zorbel_expect_stop(<what> <status> <output> <regex>): a command that must
# fail ended with that status and output, which, its lines and indents
# joined by single spaces, must say what the regex matches; else the test
# fails, showing both.
function(zorbel_expect_stop what rc output regex)
	string(REGEX REPLACE "\n[\n ]*" " " said "${output}")
	if(rc EQUAL 0 OR NOT said MATCHES "${regex}")
		message(FATAL_ERROR "${what} must stop, saying /${regex}/, and ended with status "
			"${rc}:\n${output}")
	endif()
endfunction()

# zorbel_unpack(<archive> <folder>): the archive unpacked into the folder,
# or a failure.  cmake -E tar, in a locale that is not UTF-8, opens no
# archive whose path holds a letter outside ASCII, and says nothing of it
# (status 0, nothing unpacked): the archive is named from the folder, a
# path of ASCII alone where the two share their parent folders.
function(zorbel_unpack archive folder)
	file(MAKE_DIRECTORY "${folder}")
	file(RELATIVE_PATH relative "${folder}" "${archive}")
	execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${relative}"
		WORKING_DIRECTORY "${folder}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
	file(GLOB unpacked "${folder}/*")
	if(NOT rc EQUAL 0 OR NOT unpacked)
		message(FATAL_ERROR "unpacking ${archive} into ${folder} failed (${rc}), or "
			"unpacked nothing: ${out}")
	endif()
endfunction()

# zorbel_pack(<archive> <folder> <entry>): the entry of the folder
# packed as <archive>, named from the folder as zorbel_unpack() does.
function(zorbel_pack archive folder entry)
	set(how czf)
	set(format "")
	if(archive MATCHES "\\.zip$")
		set(how cf)
		set(format --format=zip)
	endif()
	file(RELATIVE_PATH relative "${folder}" "${archive}")
	execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${how} "${relative}" ${format} "${entry}"
		WORKING_DIRECTORY "${folder}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
	if(NOT rc EQUAL 0 OR NOT EXISTS "${archive}")
		message(FATAL_ERROR "packing ${folder}/${entry} as ${archive} failed (${rc}): ${out}")
	endif()
endfunction()

# zorbel_copy_source(<source> <copy>): the source as a checkout holds it,
# without its build and release folders and without git's history, which
# a copy made elsewhere has not.
function(zorbel_copy_source source copy)
	file(MAKE_DIRECTORY "${copy}")
	file(GLOB entries "${source}/*")
	foreach(entry IN LISTS entries)
		get_filename_component(name "${entry}" NAME)
		if(NOT name MATCHES "^(build|dist|\\.git)$")
			file(COPY "${entry}" DESTINATION "${copy}")
		endif()
	endforeach()
endfunction()

# zorbel_build_levels(<source> <binary> <cmake args>...): without the
# tests, in JOBS jobs.
function(zorbel_build_levels source binary)
	zorbel_run(configure ${CMAKE_COMMAND} -S "${source}" -B "${binary}"
		-DBUILD_TESTING=OFF ${ARGN})
	zorbel_run(build ${CMAKE_COMMAND} --build "${binary}" --parallel ${JOBS})
endfunction()

# zorbel_expect_same(<dir> <files>...): each file has the same bytes as the
# file of its name in dir.
function(zorbel_expect_same dir)
	foreach(file IN LISTS ARGN)
		get_filename_component(name "${file}" NAME)
		execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
			"${file}" "${dir}/${name}" RESULT_VARIABLE rc)
		if(NOT rc EQUAL 0)
			message(FATAL_ERROR "${dir}/${name} differs from ${file}")
		endif()
		message(STATUS "${name}: same bytes")
	endforeach()
endfunction()

# zorbel_harness_options(<out> [<slice>...]): how the harness is told each
# slice of a file, one list entry a slice: --arch=<slice> for each slice of
# a universal file, or, for a file of one (no slice), "-", to be told
# nothing (see zorbel_harness_option).
function(zorbel_harness_options out)
	set(options)
	foreach(slice IN LISTS ARGN)
		list(APPEND options --arch=${slice})
	endforeach()
	if(NOT options)
		set(options -)
	endif()
	set(${out} ${options} PARENT_SCOPE)
endfunction()

# zorbel_harness_option(<out> <entry>): an entry of zorbel_harness_options,
# as the harness's arguments: nothing for "-".
function(zorbel_harness_option out entry)
	if(entry STREQUAL "-")
		set(entry)
	endif()
	set(${out} ${entry} PARENT_SCOPE)
endfunction()
