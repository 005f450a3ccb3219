# zorbel_share_cores(): the tests of the folder run as many at once as
# the machine has cores, not a fixed number of them.  Configure counts
# the cores this process may use (those taskset or a container leaves it)
# and writes them into the build's cores.json, the resource spec that the
# test presets hand CTest; each test takes a core of it, or as many as
# its PROCESSORS says (a rebuild that runs jobs of its own), at most all.
# Deferred to the end of the folder, so that it reaches every test.
function(zorbel_share_cores)
	include(ProcessorCount)
	ProcessorCount(cores)
	if(cores LESS 1)
		set(cores 1)
	endif()
	file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/cores.json CONTENT
		"{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"cores\": [{\"id\": \"0\", \"slots\": ${cores}}]}]}\n")
	get_property(tests DIRECTORY PROPERTY TESTS)
	foreach(test IN LISTS tests)
		get_test_property(${test} PROCESSORS n)
		if(NOT n)
			set(n 1)
		elseif(n GREATER cores)
			set(n ${cores})
		endif()
		set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "cores:${n}")
	endforeach()
endfunction()
