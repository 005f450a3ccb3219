# zorbel_llvm_tool(<variable> <name>): the LLVM tool <name> of the LLVM that
# CMAKE_CXX_COMPILER (clang) belongs to, found as clang itself finds it: in
# its own LLVM's folder, then on PATH.  Debian puts each LLVM's tools there
# by their plain names and on PATH only with the version added
# (ld64.lld-19), so no version need be written to find them.  A caller's
# -D<variable> wins; left unset when clang knows no such tool.
function(zorbel_llvm_tool variable name)
	if(${variable} OR NOT CMAKE_CXX_COMPILER)
		return()
	endif()
	execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=${name}
		OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
	if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
		set(${variable} ${found} CACHE FILEPATH "${name}, of clang's own LLVM")
	endif()
endfunction()
