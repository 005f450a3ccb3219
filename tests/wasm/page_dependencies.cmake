# cmake -P page_dependencies.cmake: the page is made again whenever what it
# is made of changes, as Ninja's own record of the build says: its
# template, its WASI and each level it plays are inputs of its rule.
# Variables: NINJA, BINARY_DIR, PAGE, INPUTS (;-separated files).
cmake_minimum_required(VERSION 3.25)
file(RELATIVE_PATH target "${BINARY_DIR}" "${PAGE}")
execute_process(COMMAND "${NINJA}" -C "${BINARY_DIR}" -t query "${target}"
	OUTPUT_VARIABLE query RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT query MATCHES "\n  input: [^\n]+\n(((    [^\n]+)\n)*)")
	message(FATAL_ERROR "ninja -t query ${target} did not say the page's inputs:\n${query}")
endif()
string(REGEX MATCHALL "[^\n]+" listed "${CMAKE_MATCH_1}")
set(found)
foreach(input IN LISTS listed)
	string(STRIP "${input}" input)
	# An order-only input ("|| ") makes nothing again; an implicit one does.
	if(input MATCHES "^\\|\\| ")
		continue()
	endif()
	string(REGEX REPLACE "^\\| " "" input "${input}")
	file(REAL_PATH "${input}" input BASE_DIRECTORY "${BINARY_DIR}")
	list(APPEND found "${input}")
endforeach()
foreach(input IN LISTS INPUTS)
	file(REAL_PATH "${input}" real)
	if(NOT real IN_LIST found)
		message(FATAL_ERROR "The page is not made again when ${input} changes: "
			"its rule's inputs are ${found}")
	endif()
	message(STATUS "the page depends on ${input}")
endforeach()
