# cmake -P flags.cmake: builds the levels with an optimising build type,
# IPO on and CXXFLAGS=-O2 in the environment, and reads each check as
# players do: every comparison must still stand.
# Variables: SOURCE_DIR, WORK_DIR, JOBS, HARNESS, HARNESS_ARGS, ARGS (the
# tested build's settings other than build type and flags), TYPE (the
# build type), LEVELS (their names), SUFFIX (of their files) and SLICES
# (the architectures of universal files, or none).  The harness's `check`
# suites read each check against its level's declaration.
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(ENV{CXXFLAGS} -O2)
zorbel_build_levels("${SOURCE_DIR}" "${WORK_DIR}" ${ARGS}
	-DCMAKE_BUILD_TYPE=${TYPE} -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON)
# Each slice of a universal file on its own.
zorbel_harness_options(slices ${SLICES})
foreach(level IN LISTS LEVELS)
	foreach(slice IN LISTS slices)
		zorbel_harness_option(arch ${slice})
		zorbel_run("${TYPE} ${level} ${slice}" "${HARNESS}" --suites=check
			--exe=${WORK_DIR}/${level}${SUFFIX} --level=${level} ${HARNESS_ARGS} ${arch})
		message(STATUS "${TYPE} with CXXFLAGS=-O2: ${level} ${slice} holds every compare")
	endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
