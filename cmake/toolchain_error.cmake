# zorbel_toolchain_error(<text>...): stops a toolchain file that cannot
# work.  CMake looks for the build program only after the toolchain file,
# so one that stops first would have it add that the generator's program
# was not found, which is not so: it is looked for here as CMake would.
macro(zorbel_toolchain_error)
	if(CMAKE_GENERATOR MATCHES "Ninja")
		include(CMakeNinjaFindMake)
	elseif(CMAKE_GENERATOR MATCHES "Makefiles")
		include(CMakeUnixFindMake)
	endif()
	message(FATAL_ERROR ${ARGN})
endmacro()
