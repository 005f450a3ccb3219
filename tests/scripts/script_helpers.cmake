# Shared by the test scripts run with cmake -P.

# zorbel_run(<what> <command>...): runs the command, quietly, or fails.
function(zorbel_run what)
	execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE out
		RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "${what} failed:\n${out}")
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
