# How a level is built.  Players read the levels in a disassembler, so every
# comparison of a check has to stand in the executable as its own read,
# compare and branch.  That is why the rules below come last on the compile
# line and win over any build type or CXXFLAGS the user chooses.

add_library(zorbel_level_rules INTERFACE)
target_compile_options(zorbel_level_rules INTERFACE
	-O0
	# Checksums of the shipped files only help if anyone can rebuild them,
	# wherever the source and the build lie (the last matching map wins).
	-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
	-ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
target_include_directories(zorbel_level_rules INTERFACE
	${PROJECT_SOURCE_DIR}/driver)

option(ZORBEL_STATIC "Link the levels statically" OFF)
# WebAssembly for a WASI runtime, linked by wasm-ld, named as runtimes and
# browsers expect.
set(ZORBEL_WASM OFF)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "wasm32")
	set(ZORBEL_WASM ON)
	set(CMAKE_EXECUTABLE_SUFFIX .wasm)
endif()

# zorbel_compile_like_a_level(<target>): compiled as a level is, with its
# rules last and no link-time optimisation, which would fold compares
# across the -O0 of the rules.
function(zorbel_compile_like_a_level target)
	target_link_libraries(${target} PRIVATE zorbel_level_rules)
	set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
endfunction()

add_library(zorbel_driver OBJECT ${PROJECT_SOURCE_DIR}/driver/main.cpp)
zorbel_compile_like_a_level(zorbel_driver)
if(WIN32)
	enable_language(RC)
	target_sources(zorbel_driver PRIVATE ${PROJECT_SOURCE_DIR}/driver/utf8.rc)
endif()

# zorbel_build_like_a_level(<executable>): compiled and linked as a level.
function(zorbel_build_like_a_level target)
	zorbel_compile_like_a_level(${target})
	if(ZORBEL_STATIC OR MINGW)
		# No loader, no libstdc++ or winpthread DLL to ship: on Windows
		# only the system's own runtime stays dynamic.
		target_link_options(${target} PRIVATE -static)
	elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT ZORBEL_WASM)
		# The levels use nothing of libstdc++; some toolchains load it all
		# the same, and its start-up would dwarf the whole program's.
		target_link_options(${target} PRIVATE LINKER:--as-needed)
	endif()
	if(MINGW)
		target_link_options(${target} PRIVATE LINKER:--no-insert-timestamp)
	endif()
	if(ZORBEL_WASM)
		# Beside _start: a player may call check from a browser's
		# console, and the tests call it on its own.
		target_link_options(${target} PRIVATE LINKER:--export=check)
	endif()
	if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
		# What ships asked for no debug information, yet a static runtime
		# brings its own (two thirds of a MinGW .exe).  Dropped by the
		# linker, so the file tested is the file shipped; the symbol
		# table stays, for players.
		target_link_options(${target} PRIVATE
			$<$<NOT:$<CONFIG:Debug,RelWithDebInfo>>:LINKER:--strip-debug>)
	elseif(APPLE)
		# The Mach-O linker's own word for it: no debug map, whose entries
		# would name the build's object files and their times.
		target_link_options(${target} PRIVATE
			$<$<NOT:$<CONFIG:Debug,RelWithDebInfo>>:LINKER:-S>)
	endif()
endfunction()

# zorbel_program(<name> <check source>): the driver and one check, built as
# a level is built.  <name>_check is the check alone, for in-process tests.
function(zorbel_program name source)
	add_library(${name}_check OBJECT ${source})
	zorbel_compile_like_a_level(${name}_check)
	add_executable(${name})
	target_link_libraries(${name} PRIVATE zorbel_driver ${name}_check)
	zorbel_build_like_a_level(${name})
endfunction()

# zorbel_level(<name>): the level whose check is levels/<name>.cpp.
function(zorbel_level name)
	zorbel_program(${name} ${PROJECT_SOURCE_DIR}/levels/${name}.cpp)
	install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
	set_property(GLOBAL APPEND PROPERTY ZORBEL_LEVELS ${name})
endfunction()
