# cmake -P rebuild.cmake: builds the levels again from a copy of the source
# in another folder, and expects the very bytes of the build under test.
# Variables: SOURCE_DIR, WORK_DIR, BUILT (the tested executables), ARGS
# (the tested build's settings, ;-separated -D options).

file(REMOVE_RECURSE "${WORK_DIR}")
set(source "${WORK_DIR}/another/checkout/of/zorbel")
file(MAKE_DIRECTORY "${source}")
file(GLOB entries "${SOURCE_DIR}/*")
foreach(entry IN LISTS entries)
	get_filename_component(name "${entry}" NAME)
	if(NOT name STREQUAL "build")
		file(COPY "${entry}" DESTINATION "${source}")
	endif()
endforeach()

execute_process(
	COMMAND ${CMAKE_COMMAND} -S "${source}" -B "${WORK_DIR}/b" -DBUILD_TESTING=OFF ${ARGS}
	OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/b" OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "build failed")
endif()

foreach(built IN LISTS BUILT)
	get_filename_component(name "${built}" NAME)
	execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${built}" "${WORK_DIR}/b/${name}"
		RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "${name} differs when built from ${source}")
	endif()
	message(STATUS "${name}: same bytes")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
