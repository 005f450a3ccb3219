# cmake -DTARGET=<name> -DDIRS=<folder>;... -P seeded.cmake: each folder a
# fuzz target starts from holds a file at least, so that a replay of no
# seeds does not pass for one of them.
cmake_minimum_required(VERSION 3.25)
foreach(dir IN LISTS DIRS)
	file(GLOB files LIST_DIRECTORIES false "${dir}/*")
	list(LENGTH files n)
	if(n EQUAL 0)
		message(FATAL_ERROR "${TARGET}: no seed in ${dir}")
	endif()
	message(STATUS "${TARGET}: ${n} seeds in ${dir}")
endforeach()
