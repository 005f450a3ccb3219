# cmake -P rebuild.cmake: builds the levels again from a copy of the source
# in another folder, and expects the very bytes of the build under test.
# Variables: SOURCE_DIR, WORK_DIR, JOBS, BUILT (the tested executables), ARGS
# (the tested build's settings, ;-separated -D options).
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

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

zorbel_build_levels("${source}" "${WORK_DIR}/b" ${ARGS})
zorbel_expect_same("${WORK_DIR}/b" ${BUILT})
file(REMOVE_RECURSE "${WORK_DIR}")
