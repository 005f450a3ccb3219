# Linux and Windows levels: run here, or under the toolchain's emulator
# (qemu-user for arm64 Linux, Wine for Windows), read with the toolchain's
# objdump, and their checks called in-process where POSIX memory protection
# is to be had.

if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
	# A Wine prefix of the build's own, made once before the runs, so that
	# no run prints Wine's first-start chatter on stderr.  Wine's errors in
	# setting up a process stay on: the harness knows them and runs again.
	# Wine turns the arguments into a Windows command line through the Unix
	# locale's character set: only a UTF-8 one, whatever the caller's,
	# hands a level the bytes the test gave.  Wine 10 asks for a runtime
	# folder, private to the user, and says on stderr when there is none:
	# one of the build's own, as a login session would give.
	set(runtime_dir ${CMAKE_CURRENT_BINARY_DIR}/wine-runtime)
	file(MAKE_DIRECTORY ${runtime_dir})
	file(CHMOD ${runtime_dir} DIRECTORY_PERMISSIONS
		OWNER_READ OWNER_WRITE OWNER_EXECUTE)
	# Nor do the menu entries and file types that Wine's menu builder
	# writes into the user's home, nor its offers to install Mono and
	# Gecko, belong to a test.
	set(ZORBEL_TEST_ENVIRONMENT
		WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wineprefix
		WINEDEBUG=-all,err+virtual LC_ALL=C.UTF-8
		XDG_RUNTIME_DIR=${runtime_dir}
		"WINEDLLOVERRIDES=winemenubuilder.exe=d\;mscoree=d\;mshtml=d")
	set(ZORBEL_TEST_FIXTURES wine)
	# One wineserver, persistent, serves every run, and is stopped after
	# the last.  Left to itself, each run's server exits a few seconds
	# after its last client; on a busy machine the next run then connects
	# to a server on its way out, and dies with "wine client error:0:
	# recvmsg: Connection reset by peer" before the program starts.  A
	# server of an earlier run of the tests, persistent or not, goes first.
	find_program(ZORBEL_WINESERVER wineserver)
	if(NOT ZORBEL_WINESERVER)
		message(FATAL_ERROR "Wine's wineserver not found beside wine "
			"(Debian: wine): the tests keep one running while they run")
	endif()
	# Every program of Wine's runs through packaging/kit/wine.sh, as the
	# kit's solve check runs them, and the levels too: it keeps TMPDIR
	# from Wine, and takes the server's folder away when it stops it.
	set(wine_sh sh ${PROJECT_SOURCE_DIR}/packaging/kit/wine.sh)
	set(wine ${CMAKE_CROSSCOMPILING_EMULATOR})
	set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_sh} run ${wine})
	add_test(NAME wine.prefix COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/scripts/wine_prefix.sh
		${PROJECT_SOURCE_DIR}/packaging/kit/wine.sh ${ZORBEL_WINESERVER} ${wine})
	add_test(NAME wine.server_stopped COMMAND ${wine_sh} stop ${ZORBEL_WINESERVER})
	add_test(NAME wine.server_gone COMMAND sh
		${CMAKE_CURRENT_SOURCE_DIR}/scripts/wine_server_gone.sh
		${PROJECT_SOURCE_DIR}/packaging/kit/wine.sh)
	set_tests_properties(wine.prefix PROPERTIES
		ENVIRONMENT "${ZORBEL_TEST_ENVIRONMENT}" FIXTURES_SETUP wine)
	set_tests_properties(wine.server_stopped wine.server_gone PROPERTIES
		ENVIRONMENT "${ZORBEL_TEST_ENVIRONMENT}" FIXTURES_CLEANUP wine)
	set_tests_properties(wine.server_gone PROPERTIES DEPENDS wine.server_stopped)
endif()
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
	set(row ZORBEL_PLATFORM_${ZORBEL_PLATFORM})
	message(${severity} "No emulator (${${row}_EMULATOR}, Debian: "
		"${${row}_EMULATOR_PACKAGE}) found: the tests that run the levels would be "
		"reported skipped")
endif()
# The kit's solve check runs the levels as the tests do: here, or under
# the row's emulator. Windows' C runtime, in text mode, writes each line
# feed as CR LF.
set(ZORBEL_KIT_RUN_WITH native)
if(ZORBEL_PLATFORM_${ZORBEL_PLATFORM}_EMULATOR)
	set(ZORBEL_KIT_RUN_WITH ${ZORBEL_PLATFORM_${ZORBEL_PLATFORM}_EMULATOR})
endif()
set(ZORBEL_KIT_LINE_ENDS LF)
if(WIN32)
	set(ZORBEL_KIT_LINE_ENDS CRLF)
endif()
if(ZORBEL_STATIC)
	set(ZORBEL_TEST_ARGS --static)
elseif(NOT WIN32)
	set(ZORBEL_TEST_ARGS --dynamic)
endif()

# The in-process tests call a check on the machine it is built for: here,
# or under the emulator of an arm64 build, with GoogleTest built for it
# from source.  They need POSIX memory protection, so not on Windows.
set(in_process OFF)
if(NOT CMAKE_CROSSCOMPILING)
	set(in_process ON)
elseif(NOT WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
	set(in_process ON)
	if(NOT EXISTS ${ZORBEL_GTEST_SOURCE}/CMakeLists.txt)
		message(FATAL_ERROR "No GoogleTest source in ${ZORBEL_GTEST_SOURCE} to "
			"build for ${CMAKE_SYSTEM_PROCESSOR} (Debian: googletest), or "
			"configure with -DBUILD_TESTING=OFF")
	endif()
	include(${PROJECT_SOURCE_DIR}/cmake/target_gtest.cmake)
	zorbel_target_gtest(${ZORBEL_GTEST_SOURCE})
endif()

# zorbel_overread_test(<name> <check object> [LEVEL <level>]): a level's
# check called in-process on candidates placed before an unreadable page,
# the cases from the level's declaration.
function(zorbel_overread_test name check)
	cmake_parse_arguments(PARSE_ARGV 2 arg "" "LEVEL" "")
	if(NOT arg_LEVEL)
		set(arg_LEVEL ${name})
	endif()
	add_executable(${name}_overread_test in_process/overread_test.cpp in_process/overread_main.cpp
		harness/levels.cpp)
	target_include_directories(${name}_overread_test PRIVATE
		harness ${PROJECT_SOURCE_DIR}/driver ${ZORBEL_DECLARATIONS_DIR})
	target_compile_features(${name}_overread_test PRIVATE cxx_std_17)
	target_link_libraries(${name}_overread_test PRIVATE ${check} GTest::gtest)
	zorbel_sanitize(${name}_overread_test)
	add_test(NAME ${name}.overread COMMAND ${name}_overread_test --level=${arg_LEVEL})
endfunction()

# The driver, run with a probe, started as the levels are, for the argc a
# program gets; and the driver's own source, its main renamed, called
# in-process on argument vectors that no kernel here hands a program: argc
# 0 above all.
function(zorbel_platform_tests)
	add_executable(zorbel_argc_probe programs/argc_probe.cpp)
	zorbel_build_like_a_level(zorbel_argc_probe)
	zorbel_add_test(driver zorbel_stub driver RUNS
		ARGS --argc-probe=$<TARGET_FILE:zorbel_argc_probe>)
	if(NOT in_process)
		return()
	endif()
	add_library(zorbel_driver_renamed OBJECT ${PROJECT_SOURCE_DIR}/driver/main.cpp)
	target_compile_definitions(zorbel_driver_renamed PRIVATE main=zorbel_driver_main)
	zorbel_compile_like_a_level(zorbel_driver_renamed)
	add_executable(zorbel_driver_in_process_test in_process/driver_in_process_test.cpp)
	target_include_directories(zorbel_driver_in_process_test PRIVATE
		harness ${PROJECT_SOURCE_DIR}/driver ${ZORBEL_DECLARATIONS_DIR})
	target_compile_features(zorbel_driver_in_process_test PRIVATE cxx_std_17)
	target_link_libraries(zorbel_driver_in_process_test PRIVATE
		zorbel_driver_renamed GTest::gtest_main)
	zorbel_sanitize(zorbel_driver_in_process_test)
	add_test(NAME driver.in_process COMMAND zorbel_driver_in_process_test)
endfunction()

# zorbel_level_tests(<level>): a level run, read as players read it,
# solved by patching a copy, and its check called in-process on candidates
# before an unreadable page, compiled as shipped and, where the level
# widens as signed or unsigned char whatever plain char is, with plain
# char unsigned: the check must not care which plain char is.
function(zorbel_level_tests level)
	zorbel_add_test(${level}.runs ${level} runs RUNS ARGS --level=${level})
	zorbel_add_test(${level}.binary ${level} binary ARGS --level=${level})
	zorbel_add_test(${level}.solve ${level} solve RUNS ARGS --level=${level})
	if(NOT in_process)
		return()
	endif()
	zorbel_overread_test(${level} ${level}_check)
	get_property(widens GLOBAL PROPERTY ZORBEL_WIDENS_${level})
	if(NOT CMAKE_CROSSCOMPILING AND NOT widens STREQUAL "plain")
		add_library(${level}_unsigned_char_check OBJECT
			${PROJECT_SOURCE_DIR}/levels/${level}.cpp)
		zorbel_compile_like_a_level(${level}_unsigned_char_check)
		target_compile_options(${level}_unsigned_char_check PRIVATE -funsigned-char)
		zorbel_overread_test(${level}.unsigned_char ${level}_unsigned_char_check
			LEVEL ${level})
	endif()
endfunction()
