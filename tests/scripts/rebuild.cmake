# cmake -P rebuild.cmake: builds and packs the levels again from a copy of
# the source, changed in all that must not matter: another folder, source
# files of another date, umask 002, the time zone UTC+14 and the C locale.
# Expects the very bytes of the build under test: its levels, and its
# archive as the build under test packs it.
# Variables: SOURCE_DIR, BINARY_DIR (the build under test), WORK_DIR, JOBS,
# BUILT (the tested executables), ARGS (the tested build's settings,
# ;-separated -D options), EPOCH and COMMIT (what the tested build's
# BUILDINFO says: a copy has no git history to tell them).
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(source "${WORK_DIR}/another/checkout/of/zorbel")
zorbel_copy_source("${SOURCE_DIR}" "${source}")
file(GLOB_RECURSE files "${source}/*")
zorbel_run("touch the sources" touch -d @1000000000 ${files})

set(elsewhere sh -c "umask 002 && exec \"\$@\"" sh ${CMAKE_COMMAND} -E env
	TZ=XXX-14 LC_ALL=C SOURCE_DATE_EPOCH=${EPOCH})
set(binary "${WORK_DIR}/b")
zorbel_run(configure ${elsewhere} ${CMAKE_COMMAND} -S "${source}" -B "${binary}"
	-DBUILD_TESTING=OFF -DZORBEL_COMMIT=${COMMIT} ${ARGS})
zorbel_run(build ${elsewhere} ${CMAKE_COMMAND} --build "${binary}" --parallel ${JOBS})
zorbel_expect_same("${binary}" ${BUILT})

zorbel_run("pack the build under test" cpack --config "${BINARY_DIR}/CPackConfig.cmake"
	-B "${WORK_DIR}/tested")
zorbel_run("pack the rebuild" ${elsewhere} cpack --config "${binary}/CPackConfig.cmake"
	-B "${WORK_DIR}/rebuilt")
file(GLOB archives RELATIVE "${WORK_DIR}/tested" "${WORK_DIR}/tested/*.tar.gz"
	"${WORK_DIR}/tested/*.zip")
if(NOT archives)
	message(FATAL_ERROR "cpack made no archive of the build under test")
endif()
foreach(archive IN LISTS archives)
	execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
		"${WORK_DIR}/tested/${archive}" "${WORK_DIR}/rebuilt/${archive}"
		RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "${archive} packed from the rebuild is not the "
			"bytes of the one packed from the build under test; both are in "
			"${WORK_DIR}")
	endif()
	message(STATUS "${archive}: same bytes")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
