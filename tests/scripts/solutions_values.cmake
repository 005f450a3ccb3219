# cmake -P solutions_values.cmake: docs/SOLUTIONS.md, written by hand as
# the truth independent of the build, says of each level the value it
# expects; that must be the value its declaration gives, and every level
# built must be told of there.
# Variables: SOLUTIONS, LEVELS (name=hex of the declared VALUE, ...).
cmake_minimum_required(VERSION 3.25)
file(READ "${SOLUTIONS}" text)
foreach(entry IN LISTS LEVELS)
	string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
	set(level ${CMAKE_MATCH_1})
	set(declared ${CMAKE_MATCH_2})
	string(REGEX MATCHALL "`${level}` expects `[^`]+`" said "${text}")
	list(LENGTH said count)
	if(NOT count EQUAL 1)
		message(FATAL_ERROR "${SOLUTIONS} says ${count} times what ${level} "
			"expects (\"`${level}` expects `...`\"), not once")
	endif()
	string(REGEX REPLACE ".* expects `([^`]+)`$" "\\1" value "${said}")
	string(HEX "${value}" hex)
	if(NOT hex STREQUAL declared)
		message(FATAL_ERROR "${SOLUTIONS} says ${level} expects `${value}` "
			"(${hex}), and tests/levels/${level}.cmake declares ${declared}")
	endif()
	message(STATUS "${level}: SOLUTIONS.md gives the declared value")
endforeach()
