# cmake -P ci_workflows.cmake: CI runs every workflow of CMakePresets.json,
# each as `cmake --workflow --preset <name>` in .ci/run, or through the
# release command (`cmake ... -P packaging/release.cmake`), which runs the
# PRESET of each platform of cmake/zorbel_platforms.cmake; but for those
# that .ci/run lists as not run ("# not run: <name>: <why>").
# Variables: SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/zorbel_platforms.cmake)
file(READ "${SOURCE_DIR}/CMakePresets.json" presets)
file(STRINGS "${SOURCE_DIR}/.ci/run" lines)
string(JSON count LENGTH "${presets}" workflowPresets)
if(count EQUAL 0)
	message(FATAL_ERROR "CMakePresets.json has no workflow presets")
endif()
set(run)
set(not_run)
foreach(line IN LISTS lines)
	if(line MATCHES "^cmake --workflow --preset ([^ ]+)$")
		list(APPEND run ${CMAKE_MATCH_1})
	elseif(line MATCHES "^cmake .*-P packaging/release\\.cmake$")
		foreach(p IN LISTS ZORBEL_PLATFORMS)
			list(APPEND run ${ZORBEL_PLATFORM_${p}_PRESET})
		endforeach()
	elseif(line MATCHES "^# not run: ([^:]+): .+")
		list(APPEND not_run ${CMAKE_MATCH_1})
	endif()
endforeach()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
	string(JSON name GET "${presets}" workflowPresets ${i} name)
	if(name IN_LIST run)
		message(STATUS "${name}: run by .ci/run")
		list(REMOVE_ITEM run ${name})
	elseif(name IN_LIST not_run)
		message(STATUS "${name}: not run, as .ci/run says why")
	else()
		message(FATAL_ERROR "Workflow ${name} of CMakePresets.json is not run by "
			".ci/run: add `cmake --workflow --preset ${name}`, or a line "
			"`# not run: ${name}: <why>`")
	endif()
endforeach()
# And nothing that is no workflow: a row's PRESET that names none would
# make the release command fail.
if(run)
	message(FATAL_ERROR ".ci/run runs ${run}, which CMakePresets.json has no workflow of "
		"(a PRESET of cmake/zorbel_platforms.cmake, or a line of .ci/run)")
endif()
