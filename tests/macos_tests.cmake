# A macOS program runs here slice by slice: its main through a Mach-O
# runner, and its check through a loader that loads it as the runner does;
# each built for the slice's processor: this machine's own, or static for
# the Linux platform of the slice's processor, from its row's cross
# compiler (the toolchain file cmake/<triple>.cmake), run under its row's
# emulator.  The build machine is taken to be Linux.
set(ZORBEL_MACOS_SLICES ${CMAKE_OSX_ARCHITECTURES})
# Nothing here runs a macOS program as players do: the kit's solve check
# patches its levels and checks their bytes.
set(ZORBEL_KIT_RUN_WITH none)
set(ZORBEL_KIT_LINE_ENDS LF)
# This machine's processor, as the harness names it.
set(own)
foreach(p IN LISTS ZORBEL_PLATFORMS)
	if(ZORBEL_PLATFORM_${p}_SYSTEM STREQUAL "Linux" AND
	    ZORBEL_PLATFORM_${p}_PROCESSOR STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
		set(own ${ZORBEL_PLATFORM_${p}_MACHINES})
	endif()
endforeach()
# zorbel_cross_slice(<arch>): what builds the slice's runner and loader
# for the Linux platform of its processor, and what runs them there
# (loader_args, launcher), or a stop that says what is missing.
function(zorbel_cross_slice arch)
	zorbel_linux_platform(p ${arch})
	set(row ZORBEL_PLATFORM_${p})
	if(NOT p)
		message(FATAL_ERROR "The ${arch} slices are tested in a program built for "
			"Linux on ${arch}, and cmake/zorbel_platforms.cmake has no such row")
	endif()
	find_program(ZORBEL_EMULATOR_${arch} ${${row}_EMULATOR})
	find_program(ZORBEL_CXX_${arch} ${${row}_TRIPLE}-g++)
	set(missing)
	zorbel_missing(missing "${ZORBEL_EMULATOR_${arch}}"
		"${${row}_EMULATOR} (Debian: ${${row}_EMULATOR_PACKAGE})")
	zorbel_missing(missing "${ZORBEL_CXX_${arch}}"
		"${${row}_TRIPLE}-g++ (Debian: ${${row}_PACKAGE})")
	zorbel_missing(missing ${ZORBEL_GTEST_SOURCE}/CMakeLists.txt
		"GoogleTest's source in ${ZORBEL_GTEST_SOURCE} (Debian: googletest)")
	if(missing)
		list(JOIN missing ", " missing)
		message(FATAL_ERROR "The ${arch} slices are tested in a program built "
			"for ${${row}_SERVES} and run under ${${row}_EMULATOR}, which needs what "
			"is missing here: ${missing}; or configure with -DBUILD_TESTING=OFF")
	endif()
	set(loader_args -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${${row}_TRIPLE}.cmake
		-DZORBEL_GTEST_SOURCE=${ZORBEL_GTEST_SOURCE} PARENT_SCOPE)
	set(launcher ${ZORBEL_EMULATOR_${arch}} PARENT_SCOPE)
endfunction()

# Each slice's runner and loader (ZORBEL_RUNNER_<arch>, ZORBEL_LOADER_<arch>:
# their command lines).
foreach(arch IN LISTS ZORBEL_MACOS_SLICES)
	set(loader_args)
	set(launcher)
	if(NOT arch STREQUAL own)
		zorbel_cross_slice(${arch})
	endif()
	set(dir ${CMAKE_CURRENT_BINARY_DIR}/loader-${arch})
	ExternalProject_Add(zorbel_loader_${arch}
		SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/loader
		BINARY_DIR ${dir}
		CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
			-DZORBEL_DECLARATIONS_DIR=${ZORBEL_DECLARATIONS_DIR}
			-DZORBEL_SANITIZE=${ZORBEL_SANITIZE}
			${loader_args}
		INSTALL_COMMAND ""
		BUILD_ALWAYS ON)
	set(ZORBEL_LOADER_${arch} ${launcher} ${dir}/zorbel_loader)
	set(ZORBEL_RUNNER_${arch} ${launcher} ${dir}/zorbel_macho_runner)
endforeach()

# The runner's and the loader's own errors, on fixtures made from a level;
# the runner's rebases,
# which a program whose verdict is read through pointers needs, slid or
# not; and the driver, run by it.
function(zorbel_platform_tests)
	zorbel_program(zorbel_rebase_stub programs/rebase_check.cpp)
	foreach(arch IN LISTS ZORBEL_MACOS_SLICES)
		zorbel_add_test(macho_runner_rebase.${arch} zorbel_rebase_stub rebase
			ARGS --arch=${arch} LAUNCHER ${ZORBEL_RUNNER_${arch}})
		zorbel_add_test(driver.${arch} zorbel_stub driver RUNS
			ARGS --arch=${arch} LAUNCHER ${ZORBEL_RUNNER_${arch}})
		list(TRANSFORM ZORBEL_LOADER_${arch} PREPEND --loader= OUTPUT_VARIABLE loader)
		zorbel_add_test(macho_runner.${arch} ${any_level} runner
			ARGS --arch=${arch} ${loader} LAUNCHER ${ZORBEL_RUNNER_${arch}})
	endforeach()
endfunction()

# zorbel_level_tests(<level>): a universal macOS level, slice by slice:
# read as players read it, run by the Mach-O runner of the slice's
# processor, its check run from the file by the loader on candidates before
# an unreadable page, and solved by patching a copy and running the
# patched check.
function(zorbel_level_tests level)
	foreach(arch IN LISTS ZORBEL_MACOS_SLICES)
		set(slice --arch=${arch} --level=${level})
		zorbel_add_test(${level}.${arch}.binary ${level} binary ARGS ${slice})
		zorbel_add_test(${level}.${arch}.runs ${level} runs RUNS
			ARGS ${slice} LAUNCHER ${ZORBEL_RUNNER_${arch}})
		list(TRANSFORM ZORBEL_LOADER_${arch} PREPEND --loader= OUTPUT_VARIABLE loader)
		zorbel_add_test(${level}.${arch}.solve ${level} solve
			ARGS ${slice} ${loader})
		add_test(NAME ${level}.${arch}.overread COMMAND ${ZORBEL_LOADER_${arch}}
			--file=$<TARGET_FILE:${level}> --level=${level})
	endforeach()
endfunction()
