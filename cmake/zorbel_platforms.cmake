# The platforms the levels ship for, a row each: what a platform is, said
# once for the build (its archive and player README), the tests (how a
# level runs there and which objdump reads it) and the package checks
# (what its levels may load).  A platform that is not here stops configure.
#
# zorbel_platform(<archive suffix>
#	PRESET <workflow>		the workflow that builds, tests and packs
#					it, which the release command runs
#	SYSTEM <CMAKE_SYSTEM_NAME>	PROCESSOR <CMAKE_SYSTEM_PROCESSOR>
#	FORMAT ELF|PE|Mach-O|WebAssembly	MACHINES <processor>...
#					(the harness's names, one per slice)
#	PLAIN_CHAR signed|unsigned	as the platform's ABI has it
#	LABELS <build>...		docs/SOLUTIONS.md's name of each slice
#	SERVES <words>			the player README names its machines so,
#					and no other platform's README may
#	MACHINES_TEXT <text>		the player README's "For ..." paragraph
#	[TRIPLE <triple> PACKAGE <Debian package>]	its cross compiler
#	[EMULATOR <program> EMULATOR_PACKAGE <Debian package>]
#					what runs its levels on another Linux
#	README <system>			its player README's texts:
#					packaging/readme/<system>.txt
#	OBJDUMP GNU|LLVM		the objdump the tests read it with
#	TESTS native|macos|wasm		how the tests run its programs here:
#					tests/<TESTS>_tests.cmake
#	IMPORTS <name>...		all that its levels may load, as the
#					harness reads it from a file: a
#					library, or a WebAssembly module's
#					<module>.<function>; none for a static
#					level)
#
# For each row it sets ZORBEL_PLATFORM_<suffix>_<FIELD>, and appends the
# suffix to ZORBEL_PLATFORMS.

if(ZORBEL_PLATFORMS_READ)
	return()
endif()
set(ZORBEL_PLATFORMS_READ ON)
set(ZORBEL_PLATFORMS)

# A function, so that a text's semicolons stay in it.
function(zorbel_platform name)
	cmake_parse_arguments(PARSE_ARGV 1 row ""
		"PRESET;SYSTEM;PROCESSOR;FORMAT;PLAIN_CHAR;SERVES;MACHINES_TEXT;TRIPLE;PACKAGE;EMULATOR;EMULATOR_PACKAGE;README;OBJDUMP;TESTS"
		"MACHINES;LABELS;IMPORTS")
	foreach(field PRESET SYSTEM PROCESSOR FORMAT PLAIN_CHAR SERVES MACHINES_TEXT TRIPLE
	    PACKAGE EMULATOR EMULATOR_PACKAGE README OBJDUMP TESTS MACHINES LABELS IMPORTS)
		set(ZORBEL_PLATFORM_${name}_${field} "${row_${field}}" PARENT_SCOPE)
	endforeach()
	set(ZORBEL_PLATFORMS ${ZORBEL_PLATFORMS} ${name} PARENT_SCOPE)
endfunction()

zorbel_platform(Linux-x86_64 PRESET release
	SYSTEM Linux PROCESSOR x86_64 FORMAT ELF MACHINES x86_64 PLAIN_CHAR signed
	LABELS "Linux x86-64" SERVES "Linux on x86-64"
	MACHINES_TEXT "64-bit Linux on x86-64 (Intel and AMD) PCs and servers, any
distribution"
	README linux OBJDUMP GNU TESTS native IMPORTS "")

zorbel_platform(win64 PRESET windows
	SYSTEM Windows PROCESSOR x86_64 FORMAT PE MACHINES x86_64 PLAIN_CHAR signed
	LABELS "Windows" SERVES "Windows"
	MACHINES_TEXT "64-bit Windows 10 (version 1903) or later, on x86-64 PCs"
	TRIPLE x86_64-w64-mingw32 PACKAGE g++-mingw-w64-x86-64
	EMULATOR wine EMULATOR_PACKAGE wine
	README windows OBJDUMP GNU TESTS native IMPORTS KERNEL32.dll msvcrt.dll)

zorbel_platform(Linux-aarch64 PRESET aarch64
	SYSTEM Linux PROCESSOR aarch64 FORMAT ELF MACHINES arm64 PLAIN_CHAR unsigned
	LABELS "Linux arm64" SERVES "Linux on arm64"
	MACHINES_TEXT "64-bit Linux on arm64, any distribution: Raspberry Pi OS
64-bit, ARM servers and laptops, and Linux VMs and containers on Apple
Silicon Macs"
	TRIPLE aarch64-linux-gnu PACKAGE g++-aarch64-linux-gnu
	EMULATOR qemu-aarch64 EMULATOR_PACKAGE qemu-user
	README linux OBJDUMP GNU TESTS native IMPORTS "")

zorbel_platform(Linux-riscv64 PRESET riscv64
	SYSTEM Linux PROCESSOR riscv64 FORMAT ELF MACHINES riscv64 PLAIN_CHAR unsigned
	LABELS "Linux riscv64" SERVES "Linux on RISC-V"
	MACHINES_TEXT "64-bit Linux on RISC-V (RV64GC), any distribution: RISC-V
boards and laptops, servers and Linux VMs"
	TRIPLE riscv64-linux-gnu PACKAGE g++-riscv64-linux-gnu
	EMULATOR qemu-riscv64 EMULATOR_PACKAGE qemu-user
	README linux OBJDUMP GNU TESTS native IMPORTS "")

zorbel_platform(Linux-armhf PRESET armhf
	SYSTEM Linux PROCESSOR armv7l FORMAT ELF MACHINES arm PLAIN_CHAR unsigned
	LABELS "Linux armhf" SERVES "Linux on ARMv7"
	MACHINES_TEXT "32-bit Linux on ARMv7 and later with hard float (armhf), any
distribution: Raspberry Pi OS 32-bit on any Raspberry Pi from the 2 on,
BeagleBone and other ARMv7 boards, and 32-bit ARM containers"
	TRIPLE arm-linux-gnueabihf PACKAGE g++-arm-linux-gnueabihf
	EMULATOR qemu-arm EMULATOR_PACKAGE qemu-user
	README linux OBJDUMP GNU TESTS native IMPORTS "")

zorbel_platform(Darwin-universal PRESET macos
	SYSTEM Darwin PROCESSOR universal FORMAT Mach-O MACHINES x86_64 arm64
	PLAIN_CHAR signed
	LABELS "macOS x86-64 slice" "macOS arm64 slice" SERVES "macOS"
	MACHINES_TEXT "macOS on Macs with an Intel processor (macOS 10.15 Catalina or later)
and on Macs with Apple Silicon (macOS 11 Big Sur or later); each
program holds the code for both"
	README macos OBJDUMP LLVM TESTS macos IMPORTS /usr/lib/libSystem.B.dylib)

zorbel_platform(wasm32-wasi PRESET wasm
	SYSTEM Generic PROCESSOR wasm32 FORMAT WebAssembly MACHINES wasm32 PLAIN_CHAR signed
	LABELS "WebAssembly" SERVES "any web browser"
	MACHINES_TEXT "any web browser of the last years, and any WebAssembly runtime
that speaks WASI (preview 1), on any system"
	README wasm OBJDUMP LLVM TESTS wasm IMPORTS wasi_snapshot_preview1.args_get
	wasi_snapshot_preview1.args_sizes_get wasi_snapshot_preview1.fd_close
	wasi_snapshot_preview1.fd_fdstat_get wasi_snapshot_preview1.fd_seek
	wasi_snapshot_preview1.fd_write wasi_snapshot_preview1.proc_exit)

# zorbel_linux_platform(<out> <machine>): the Linux row whose programs are
# for that processor (the harness's name), or none.
function(zorbel_linux_platform out machine)
	set(found)
	foreach(p IN LISTS ZORBEL_PLATFORMS)
		if(ZORBEL_PLATFORM_${p}_SYSTEM STREQUAL "Linux" AND
		    machine IN_LIST ZORBEL_PLATFORM_${p}_MACHINES)
			set(found ${p})
		endif()
	endforeach()
	set(${out} ${found} PARENT_SCOPE)
endfunction()

# zorbel_processor_names(<out> <processor>): every name CMake may give the
# processor (CMAKE_SYSTEM_PROCESSOR), as tests/harness/processors.def has
# them; the name alone for one that it does not know.
function(zorbel_processor_names out processor)
	set(def ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests/harness/processors.def)
	file(STRINGS ${def} rows REGEX "^PROCESSOR\\(")
	set(names ${processor})
	foreach(row IN LISTS rows)
		string(REGEX REPLACE "^.*, \"([^\"]*)\"\\)$" "\\1" aliases "${row}")
		string(REPLACE " " ";" aliases "${aliases}")
		list(FIND aliases "${processor}" at)
		if(at GREATER_EQUAL 0)
			set(names ${aliases})
		endif()
	endforeach()
	set(${out} ${names} PARENT_SCOPE)
endfunction()

# zorbel_this_platform(<out>): the row of the platform being built, or a
# stop that names this table, or the two rows that both match.
function(zorbel_this_platform out)
	set(processor ${CMAKE_SYSTEM_PROCESSOR})
	if(APPLE)
		list(LENGTH CMAKE_OSX_ARCHITECTURES slices)
		if(slices GREATER 1)
			set(processor universal)
		elseif(slices EQUAL 1)
			set(processor ${CMAKE_OSX_ARCHITECTURES})
		endif()
	endif()
	zorbel_processor_names(names ${processor})
	set(found)
	foreach(p IN LISTS ZORBEL_PLATFORMS)
		list(FIND names "${ZORBEL_PLATFORM_${p}_PROCESSOR}" named)
		if(ZORBEL_PLATFORM_${p}_SYSTEM STREQUAL CMAKE_SYSTEM_NAME AND named GREATER_EQUAL 0)
			if(found)
				message(FATAL_ERROR "Two platforms of cmake/zorbel_platforms.cmake, "
					"${found} and ${p}, are ${CMAKE_SYSTEM_NAME} on ${processor}: "
					"one row is one platform")
			endif()
			set(found ${p})
		endif()
	endforeach()
	if(NOT found)
		message(FATAL_ERROR "No platform ${CMAKE_SYSTEM_NAME} on ${processor} in "
			"cmake/zorbel_platforms.cmake: a platform the levels are built for is "
			"one row there (${ZORBEL_PLATFORMS})")
	endif()
	set(${out} ${found} PARENT_SCOPE)
endfunction()

# Run as a script (cmake -P cmake/zorbel_platforms.cmake), it says what
# each row needs installed to build and run its levels here, a line each,
# "<program> <Debian package>": its cross compiler and its emulator.
# .ci/run installs from it, so that a new row's are installed with no
# other edit.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
	foreach(p IN LISTS ZORBEL_PLATFORMS)
		if(ZORBEL_PLATFORM_${p}_PACKAGE)
			message("${ZORBEL_PLATFORM_${p}_TRIPLE}-g++ ${ZORBEL_PLATFORM_${p}_PACKAGE}")
		endif()
		if(ZORBEL_PLATFORM_${p}_EMULATOR_PACKAGE)
			message("${ZORBEL_PLATFORM_${p}_EMULATOR} ${ZORBEL_PLATFORM_${p}_EMULATOR_PACKAGE}")
		endif()
	endforeach()
endif()
