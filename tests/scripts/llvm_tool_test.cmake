# cmake -P llvm_tool_test.cmake: zorbel_llvm_tool(), which finds an LLVM
# tool as clang finds it, through a stand-in for clang that answers
# -print-prog-name as clang does (a path for a tool it has, the bare name
# for one it has not): a tool found is its path, one not found is left
# unset rather than taken by its bare name, and a caller's -D<variable>
# wins over what clang says.
# Variables: SOURCE_DIR, GENERATOR, WORK_DIR.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(clang "${WORK_DIR}/bin dir/clang++")
file(WRITE "${clang}" "#!/bin/sh
case \"$1\" in
-print-prog-name=llvm-lipo) echo \"${WORK_DIR}/bin dir/llvm-lipo\" ;;
*) echo \"\${1#-print-prog-name=}\" ;;
esac
")
file(WRITE "${WORK_DIR}/bin dir/llvm-lipo" "")
file(CHMOD "${clang}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK_DIR}/src/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(t NONE)
set(CMAKE_CXX_COMPILER \"${clang}\")
include(\"${SOURCE_DIR}/cmake/llvm_tool.cmake\")
zorbel_llvm_tool(ZORBEL_LIPO llvm-lipo)
zorbel_llvm_tool(ZORBEL_NONE llvm-no-such-tool)
message(STATUS \"lipo=[\${ZORBEL_LIPO}] none=[\${ZORBEL_NONE}]\")
")

# Row: name | -D given | what configure must say
set(rows
	"found||lipo=[${WORK_DIR}/bin dir/llvm-lipo] none=[]"
	"caller_wins|-DZORBEL_LIPO=/the/caller's/lipo|lipo=[/the/caller's/lipo] none=[]")
foreach(row IN LISTS rows)
	string(REPLACE "|" ";" row "${row}")
	list(GET row 0 name)
	list(GET row 1 given)
	list(GET row 2 want)
	execute_process(COMMAND ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${WORK_DIR}/src"
		-B "${WORK_DIR}/${name}" ${given}
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	string(FIND "${out}" "-- ${want}\n" at)
	if(NOT rc EQUAL 0 OR at LESS 0)
		message(FATAL_ERROR "${name}: configure should say \"${want}\", and said (${rc}):\n${out}")
	endif()
	message(STATUS "${name}: ${want}")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
