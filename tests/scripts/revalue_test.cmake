# cmake -P revalue_test.cmake: which literal of a level's source the
# revalued build changes, on sources written to mislead it: the value
# named in comments and strings first, in names and other numbers, and in
# every form a literal of it takes.  Each row: a source, the first byte of
# its value, and the source as revalued ("" where none can be).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../revalue.cmake)

function(row name byte source want)
	zorbel_revalued_source(got "${source}" ${byte})
	if(NOT got STREQUAL want)
		set_property(GLOBAL APPEND PROPERTY failed ${name})
		message(SEND_ERROR "${name}: revalued\n${source}\nas\n${got}\nwhere\n${want}\nwas due")
	endif()
endfunction()

# 'x' is 120, 0x78, 0170, 0b1111000; revalued, 'y', 121.
row(character 120 [[if (c[0] != 'x')]] [[if (c[0] != 'y')]])
row(line_comment_first 120
	"// 'x', then '7'\nif (c[0] != 'x')"
	"// 'x', then '7'\nif (c[0] != 'y')")
row(block_comment_first 120
	[[/* 0x78 is 'x', 120 */ if (c[0] != 0x78)]]
	[[/* 0x78 is 'x', 120 */ if (c[0] != 0x79)]])
row(unterminated_comment 120 [[/* 'x' if (c[0] != 'x')]] "")
row(string_first 120
	[[puts("'x'"); puts("\"x\" 120"); if (c[0] != 120)]]
	[[puts("'x'"); puts("\"x\" 120"); if (c[0] != 121)]])
row(raw_string_first 120
	[[auto s = R"--(')" 'x' )--"; if (c[0] != 'x')]]
	[[auto s = R"--(')" 'x' )--"; if (c[0] != 'y')]])
row(quote_in_a_character 120
	[[if (c[3] != '"') return 0; if (c[0] != 'x')]]
	[[if (c[3] != '"') return 0; if (c[0] != 'y')]])
row(names_and_other_numbers 120
	[[int a120 = 1200 + 0x120 + 120.5 + 1'120 + 120e0; if (c[0] != 120u)]]
	[[int a120 = 1200 + 0x120 + 120.5 + 1'120 + 120e0; if (c[0] != 121u)]])
row(constexpr_constant 120
	"// 'x', then\nconstexpr char first = 'x';\nint check() { return c[0] != first; }"
	"// 'x', then\nconstexpr char first = 'y';\nint check() { return c[0] != first; }")
row(upper_hex 120 [[c[0] != 0X78]] [[c[0] != 0X79]])
row(lower_hex 122 [[c[0] != 0x7a]] [[c[0] != 0x7b]])
row(octal 120 [[c[0] != 0170]] [[c[0] != 0171]])
row(binary 120 [[c[0] != 0b1111000]] [[c[0] != 0b1111001]])
row(hex_escape 120 [[c[0] != '\x78']] [[c[0] != '\x79']])
row(octal_escape 120 [[c[0] != '\170']] [[c[0] != '\171']])
row(prefixed_character 120 [[c[0] != u8'x']] [[c[0] != u8'y']])
row(escape_made_a_character_it_cannot_be 38 [[c[0] != '&']] [[c[0] != '\x27']])
row(newline 10 [[c[0] != '\n']] [[c[0] != '\xb']])
row(none 120 [[// 'x'
if (c[0] != "x"[0])]] "")
# A level with no such literal is told at configure, with what would let it.
if(DEFINED WORK_DIR)
	file(REMOVE_RECURSE "${WORK_DIR}")
	file(WRITE "${WORK_DIR}/levels/zorbel_level_k3y.cpp"
		"/* 'k' */ int check(const char *c) { return c[0] != \"k\"[0]; }\n")
	file(WRITE "${WORK_DIR}/configure.cmake" "
set(PROJECT_SOURCE_DIR \"${WORK_DIR}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/../revalue.cmake\")
set_property(GLOBAL PROPERTY ZORBEL_VALUE_HEX_zorbel_level_k3y 6b3379)
zorbel_revalue(zorbel_level_k3y \"${WORK_DIR}/levels/zorbel_level_k3y.cpp\")
")
	execute_process(COMMAND ${CMAKE_COMMAND} -P "${WORK_DIR}/configure.cmake"
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	string(REGEX REPLACE "\n *" " " said "${out}")
	set(want "zorbel_level_k3y: no literal in the code of levels/zorbel_level_k3y.cpp "
		"denotes its value's first byte, 0x6B, so no build of it with another value "
		"is made, and the kit's solve check is not shown one: write that byte as a "
		"literal in check's compare ('k', 0x6B or 107)")
	string(CONCAT want ${want})
	string(FIND "${said}" "${want}" at)
	if(NOT rc EQUAL 0 OR at LESS 0)
		set_property(GLOBAL APPEND PROPERTY failed told)
		message(SEND_ERROR "a level with no literal of its first byte should be told "
			"\"${want}\", and configure said (${rc}): ${out}")
	endif()
	file(REMOVE_RECURSE "${WORK_DIR}")
endif()
get_property(failed GLOBAL PROPERTY failed)
if(NOT failed)
	message(STATUS "each source revalued as due, or told that it cannot be")
endif()
