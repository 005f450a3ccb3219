# cmake -P flags.cmake: builds the levels with every optimising build type
# and CXXFLAGS=-O2 in the environment, and reads each check as players do:
# every comparison must still stand.
# Variables: SOURCE_DIR, WORK_DIR, HARNESS, HARNESS_ARGS, ARGS (the tested
# build's settings other than build type and flags), LEVELS (file names)
# and SUITES (the harness's suite for each).
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(ENV{CXXFLAGS} -O2)
foreach(type Release RelWithDebInfo MinSizeRel)
	set(binary "${WORK_DIR}/${type}")
	zorbel_build_levels("${SOURCE_DIR}" "${binary}" ${ARGS}
		-DCMAKE_BUILD_TYPE=${type} -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON)
	foreach(name suite IN ZIP_LISTS LEVELS SUITES)
		zorbel_run("${type} ${name}" "${HARNESS}" --gtest_filter=${suite}Binary.*
			--exe=${binary}/${name} ${HARNESS_ARGS})
		message(STATUS "${type} with CXXFLAGS=-O2: ${name} holds every compare")
	endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
