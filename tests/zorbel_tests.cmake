# Under CI a skipped test would read as a pass: what would make tests
# report skipped stops configure there.
set(severity WARNING)
if(DEFINED ENV{CI})
	set(severity FATAL_ERROR)
endif()

# zorbel_missing(<list> <path> <what>): <what>, which says where it comes
# from, appended to the list variable <list> unless <path> exists: a tool
# that find_program found, or a file that a package installs.
function(zorbel_missing list path what)
	if(NOT path OR NOT EXISTS "${path}")
		list(APPEND ${list} "${what}")
		set(${list} ${${list}} PARENT_SCOPE)
	endif()
endfunction()

# The disassembler the tests read the levels with, GNU's or LLVM's.  By
# default the one the platform's row names: GNU's is the toolchain's own,
# which knows the target's instructions; LLVM's is llvm-objdump.
set(platform ${ZORBEL_PLATFORM})	# cmake/zorbel_package.cmake's, which found it
set(objdump_kind ${ZORBEL_PLATFORM_${platform}_OBJDUMP})
set(objdump ${CMAKE_OBJDUMP})
if(objdump_kind STREQUAL "LLVM")
	set(objdump llvm-objdump)
endif()
set(ZORBEL_OBJDUMP ${objdump} CACHE STRING
	"objdump or llvm-objdump (a path, or a name on PATH) to read the levels with")
if(NOT ZORBEL_OBJDUMP)
	message(FATAL_ERROR "no objdump: install binutils or set ZORBEL_OBJDUMP")
endif()
# The tests take what it prints for the truth, so it has to be one of the
# two it is known to print like.
execute_process(COMMAND ${ZORBEL_OBJDUMP} --version
	OUTPUT_VARIABLE objdump_version ERROR_VARIABLE objdump_version
	RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT objdump_version MATCHES "GNU objdump|LLVM")
	message(FATAL_ERROR "ZORBEL_OBJDUMP=${ZORBEL_OBJDUMP} is neither GNU's nor "
		"LLVM's objdump (--version: ${rc}: ${objdump_version}): install "
		"binutils or llvm (Debian names), or set ZORBEL_OBJDUMP to one")
endif()
if(objdump_kind STREQUAL "LLVM" AND NOT objdump_version MATCHES "LLVM")
	message(FATAL_ERROR "ZORBEL_OBJDUMP=${ZORBEL_OBJDUMP} does not read "
		"${ZORBEL_PLATFORM_${platform}_FORMAT} files: ${platform}'s levels are "
		"read with llvm-objdump (Debian: llvm), as cmake/zorbel_platforms.cmake says")
endif()
set(ZORBEL_PRESET "" CACHE STRING
	"The configure preset of this build: its archive is the one README.md names")

# zorbel_add_test(<name> <program target> <groups> [RUNS] [ARGS
# <harness options>...] [LAUNCHER <word>...]): the harness on one built
# program, running the groups of its suites named (comma-separated; the
# harness's tests/harness/suites.cpp says which suites each holds).  RUNS:
# the tests start the program, which a cross build does through LAUNCHER
# or else the toolchain's emulator; without either they are reported
# skipped.  The solve tests write what they patch in found/<name>.txt, for
# docs.solutions_offsets (fixture "found").
function(zorbel_add_test name program groups)
	cmake_parse_arguments(PARSE_ARGV 3 arg "RUNS" "" "ARGS;LAUNCHER")
	set(args --suites=${groups} --exe=$<TARGET_FILE:${program}>
		--objdump=${ZORBEL_OBJDUMP} ${ZORBEL_TEST_ARGS} ${arg_ARGS})
	set(launcher ${arg_LAUNCHER})
	if(CMAKE_CROSSCOMPILING AND arg_RUNS AND NOT launcher)
		set(launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
		if(NOT launcher)
			set(why "nothing on this machine runs ${CMAKE_SYSTEM_NAME} programs")
			# CTest shows no skipped test's output: the reason is said
			# here, in the configure step of the same workflow.
			message(NOTICE "${name} will be reported skipped: ${why}")
			add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${why}")
			set_tests_properties(${name} PROPERTIES
				SKIP_REGULAR_EXPRESSION "skipped:")
			return()
		endif()
	endif()
	list(TRANSFORM launcher PREPEND --launcher=)
	list(APPEND args ${launcher})
	set(solves OFF)
	if(groups MATCHES "(^|,)solve(,|$)")
		set(solves ON)
		list(APPEND args --found=${CMAKE_CURRENT_BINARY_DIR}/found/${name}.txt)
	endif()
	add_test(NAME ${name} COMMAND ${level_test} ${args})
	if(arg_RUNS AND ZORBEL_TEST_ENVIRONMENT)
		set_tests_properties(${name} PROPERTIES
			ENVIRONMENT "${ZORBEL_TEST_ENVIRONMENT}")
		set_property(TEST ${name} APPEND PROPERTY
			FIXTURES_REQUIRED ${ZORBEL_TEST_FIXTURES})
	endif()
	if(solves)
		set_property(TEST ${name} APPEND PROPERTY FIXTURES_SETUP found)
	endif()
endfunction()

# zorbel_test_environment(): what every test of the folder runs with,
# whatever the caller's environment.  Deferred to the end of the folder,
# so that it reaches every test, those added after this file included.
function(zorbel_test_environment)
	# GoogleTest also takes a filter and shards from the environment: a
	# caller's would make a suite run fewer cases, or none, and pass.
	get_property(all_tests DIRECTORY PROPERTY TESTS)
	set_property(TEST ${all_tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
		GTEST_FILTER=unset: GTEST_TOTAL_SHARDS=unset: GTEST_SHARD_INDEX=unset:)
	# What the tests' tools make for a moment (the harness's folder of
	# copies, the browsers' profiles, the kit's unpacked archives) goes in
	# a folder of the build's own, not the shared temp folder, where a
	# stopped run would leave it, another user's run find its names taken,
	# and anyone plant a link under a name to come.  It is made before
	# the first test and removed after the last, a test killed by its
	# timeout included.
	set(tmp ${CMAKE_CURRENT_BINARY_DIR}/tmp)
	set_property(TEST ${all_tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
		TMPDIR=set:${tmp})
	set_property(TEST ${all_tests} APPEND PROPERTY FIXTURES_REQUIRED tmp)
	add_test(NAME tmp.made COMMAND ${CMAKE_COMMAND} -E make_directory ${tmp})
	add_test(NAME tmp.removed COMMAND ${CMAKE_COMMAND} -E rm -rf ${tmp})
	set_tests_properties(tmp.made PROPERTIES FIXTURES_SETUP tmp)
	set_tests_properties(tmp.removed PROPERTIES FIXTURES_CLEANUP tmp)
	# The over-read controls must die of the signal itself, which AddressSanitizer
	# would catch and report as an exit.
	if(ZORBEL_SANITIZE)
		set_property(TEST ${all_tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
			ASAN_OPTIONS=set:handle_segv=0)
	endif()
endfunction()
