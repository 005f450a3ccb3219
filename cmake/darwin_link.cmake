# cmake -DZORBEL_TOOLS=<dir> -P darwin_link.cmake -- <link command>: the
# macOS build's link, with the tools a Mac calls ld and lipo first on
# clang's PATH.  The levels link against the project's Darwin layer, which
# names only what they import today: where the link fails on a symbol it
# does not name, this says what the symbol is and what to add.
set(ENV{PATH} "${ZORBEL_TOOLS}:$ENV{PATH}")
set(ENV{TMPDIR} "${ZORBEL_TOOLS}/tmp")
set(command)
set(after OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
	if(after)
		list(APPEND command "${CMAKE_ARGV${i}}")
	elseif(CMAKE_ARGV${i} STREQUAL "--")
		set(after ON)
	endif()
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE rc
	OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(out)
	message(NOTICE "${out}")
endif()
if(rc EQUAL 0)
	return()
endif()
string(REGEX MATCHALL "undefined symbol for arch [a-z0-9_]+: [^\n]+" undefined "${out}")
list(TRANSFORM undefined REPLACE "^.*: " "")
list(REMOVE_DUPLICATES undefined)
if(NOT undefined)
	message(FATAL_ERROR "the link failed (${rc})")
endif()
list(JOIN undefined ", " names)
set(why "")
if(undefined MATCHES "___stack_chk_(guard|fail)")
	string(CONCAT why " ___stack_chk_guard and ___stack_chk_fail come from "
		"clang's stack protector, on by default for Darwin targets: a check "
		"with a local array guards its stack with them.")
endif()
message(FATAL_ERROR "${names}: not in the Darwin layer (cmake/darwin), "
	"which names only what the levels import today.${why} Add each to "
	"cmake/darwin/usr/lib/libSystem.tbd (and its declaration to the layer's "
	"headers, if the source names it), to the runner's imports in "
	"tests/loader/runner.cpp, and to the imports that "
	"MachO.ImportsExactlyWhatMainCalls expects in "
	"tests/harness/binary_test.cpp: README.md, \"Adding a level\".")
