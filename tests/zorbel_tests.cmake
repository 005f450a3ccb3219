# The disassembler the tests read the levels with, GNU's or LLVM's.  By
# default the toolchain's own, which knows the target's instructions.
set(ZORBEL_OBJDUMP ${CMAKE_OBJDUMP} CACHE STRING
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
if(APPLE AND NOT objdump_version MATCHES "LLVM")
	message(FATAL_ERROR "ZORBEL_OBJDUMP=${ZORBEL_OBJDUMP} does not read Mach-O: "
		"the macOS levels are read with llvm-objdump (Debian: llvm)")
endif()
set(ZORBEL_PRESET "" CACHE STRING
	"The configure preset of this build: its archive is the one README.md names")

# zorbel_add_test(<name> <program target> <gtest filter> [RUNS] [ARGS
# <harness options>...] [LAUNCHER <word>...]): the harness on one built
# program.  RUNS: the tests start the program, which a cross build does
# through LAUNCHER or else the toolchain's emulator; without either they
# are reported skipped.
function(zorbel_add_test name program filter)
	cmake_parse_arguments(PARSE_ARGV 3 arg "RUNS" "" "ARGS;LAUNCHER")
	set(args --gtest_filter=${filter} --exe=$<TARGET_FILE:${program}>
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
	add_test(NAME ${name} COMMAND ${level_test} ${args})
	if(arg_RUNS AND ZORBEL_TEST_ENVIRONMENT)
		set_tests_properties(${name} PROPERTIES
			ENVIRONMENT "${ZORBEL_TEST_ENVIRONMENT}"
			FIXTURES_REQUIRED "${ZORBEL_TEST_FIXTURES}")
	endif()
endfunction()

# The harness's suites that read a level's check against its declaration:
# those of every level, and each level's own, which only its level
# instantiates.
set(ZORBEL_LEVEL_BINARY_SUITES "LevelBinary.*:*OwnBinary.*")

# zorbel_overread_test(<name> <check object> [LEVEL <level>]): a level's
# check called in-process on candidates placed before an unreadable page,
# the cases from the level's declaration.
function(zorbel_overread_test name check)
	cmake_parse_arguments(PARSE_ARGV 2 arg "" "LEVEL" "")
	if(NOT arg_LEVEL)
		set(arg_LEVEL ${name})
	endif()
	add_executable(${name}_overread_test overread_test.cpp overread_main.cpp
		harness/levels.cpp)
	target_include_directories(${name}_overread_test PRIVATE
		harness ${PROJECT_SOURCE_DIR}/driver ${ZORBEL_DECLARATIONS_DIR})
	target_compile_features(${name}_overread_test PRIVATE cxx_std_17)
	target_link_libraries(${name}_overread_test PRIVATE ${check} GTest::gtest)
	zorbel_sanitize(${name}_overread_test)
	add_test(NAME ${name}.overread COMMAND ${name}_overread_test --level=${arg_LEVEL})
endfunction()

# zorbel_macos_tests(<level>): a universal macOS level, slice by slice:
# read as players read it, run by the Mach-O runner of the slice's
# processor, its check run from the file by the loader on candidates before
# an unreadable page, and solved by patching a copy and running the
# patched check.
function(zorbel_macos_tests level)
	foreach(arch IN LISTS ZORBEL_MACOS_SLICES)
		set(slice --arch=${arch} --level=${level})
		zorbel_add_test(${level}.${arch}.binary ${level}
			"Binary.*:${ZORBEL_LEVEL_BINARY_SUITES}:MachO.*" ARGS ${slice})
		zorbel_add_test(${level}.${arch}.runs ${level} "Level/Runs.*" RUNS
			ARGS ${slice} LAUNCHER ${ZORBEL_RUNNER_${arch}})
		list(TRANSFORM ZORBEL_LOADER_${arch} PREPEND --loader= OUTPUT_VARIABLE loader)
		zorbel_add_test(${level}.${arch}.solve ${level} "Patches/LevelSolve.*"
			ARGS ${slice} ${loader})
		add_test(NAME ${level}.${arch}.overread COMMAND ${ZORBEL_LOADER_${arch}}
			--file=$<TARGET_FILE:${level}> --level=${level})
	endforeach()
endfunction()

# zorbel_wasm_tests(<level>): a WebAssembly level, read as players read it,
# run under Node's WASI and under the page's, its check called on candidates
# at the very end of linear memory, and solved by patching a copy, which is
# left in patched/ for the page's tests.
function(zorbel_wasm_tests level)
	set(args ARGS --level=${level})
	zorbel_add_test(${level}.binary ${level}
		"Binary.*:${ZORBEL_LEVEL_BINARY_SUITES}:Wasm.*" ${args})
	zorbel_add_test(${level}.runs ${level} "Level/Runs.*" RUNS ${args})
	zorbel_add_test(${level}.runs.page_wasi ${level} "Level/Runs.*" RUNS
		${args} --wasi=page)
	zorbel_add_test(${level}.solve ${level} "Patches/LevelSolve.*:WasmSolve.*" RUNS
		${args} --keep-patched=${CMAKE_CURRENT_BINARY_DIR}/patched)
	set_tests_properties(${level}.solve PROPERTIES FIXTURES_SETUP patched
		FIXTURES_REQUIRED patched_emptied)
	zorbel_add_test(${level}.overread ${level}
		"Candidates/WasmOverread.*:WasmOverreadControl.*" RUNS ${args})
endfunction()
