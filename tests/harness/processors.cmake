# ZORBEL_ISA_SOURCES: the instruction set file of each processor of
# processors.def, isa/<name>.cpp, for the programs that read code.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/processors.def rows REGEX "^PROCESSOR\\(")
set(ZORBEL_ISA_SOURCES)
foreach(row IN LISTS rows)
	string(REGEX REPLACE "^PROCESSOR\\(([a-z0-9_]+),.*" "\\1" name "${row}")
	list(APPEND ZORBEL_ISA_SOURCES ${CMAKE_CURRENT_LIST_DIR}/isa/${name}.cpp)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
	${CMAKE_CURRENT_LIST_DIR}/processors.def)
