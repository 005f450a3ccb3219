# cmake -P package.cmake: packs what players get, unpacks it, and expects
# its checksums to verify and its levels to be the very files under test.
# Variables: BINARY_DIR, WORK_DIR, BUILT (the tested executables).
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
zorbel_run(cpack cpack --config "${BINARY_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
file(GLOB archive "${WORK_DIR}/*.tar.gz" "${WORK_DIR}/*.zip")
file(MAKE_DIRECTORY "${WORK_DIR}/x")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${archive}" WORKING_DIRECTORY "${WORK_DIR}/x")
file(GLOB root "${WORK_DIR}/x/*")

execute_process(COMMAND sha256sum -c SHA256SUMS WORKING_DIRECTORY "${root}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "SHA256SUMS does not verify")
endif()
zorbel_expect_same("${root}/bin" ${BUILT})
file(REMOVE_RECURSE "${WORK_DIR}")
