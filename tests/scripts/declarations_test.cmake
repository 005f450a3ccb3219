# cmake -P declarations_test.cmake: broken declarations, each read as
# configure reads tests/levels, must stop with the message that says what
# is wrong and name the file; a sound one with two patches must give both.
# Variables: WORK_DIR.
cmake_minimum_required(VERSION 3.25)
set(declarations ${CMAKE_CURRENT_LIST_DIR}/../declarations.cmake)

# A sound declaration, and each broken one as what replaces what in it.
set(sound [[
zorbel_declare_level(lvl
	VALUE "abé"
	COMPARES 0x61 98 195 169
	REACHABLE 3
	WIDENS signed
	ACCEPTS 1
	PATCH first returning 1
	PATCH second zero_extending 2 3)
]])
# Row: name | text replaced | replaced with | what configure must say
set(rows
	"unknown_widening|WIDENS signed|WIDENS sometimes|WIDENS sometimes: plain, signed or unsigned"
	"reachable_above_compares|REACHABLE 3|REACHABLE 5|REACHABLE 5: from 1 to 4, the smaller of VALUE's 4 bytes and its 4 COMPARES"
	"reachable_zero|REACHABLE 3|REACHABLE 0|REACHABLE 0: from 1 to 4"
	"reachable_past_the_value|VALUE \"abé\"|VALUE \"ab\"|REACHABLE 3: from 1 to 2, the smaller of VALUE's 2 bytes"
	"reachable_not_a_number|REACHABLE 3|REACHABLE three|REACHABLE three: from 1 to 4"
	"accepts_not_an_integer|ACCEPTS 1|ACCEPTS yes|ACCEPTS yes: not an integer"
	"compare_not_an_integer|COMPARES 0x61|COMPARES 0x6g|COMPARES 0x6g: not an integer"
	"returning_not_an_integer|first returning 1|first returning one|PATCH first returning one: not an integer"
	"at_entry_not_an_integer|first returning 1|first returning_at_entry one|PATCH first returning_at_entry one: not an integer"
	"second_patch_unknown_kind|second zero_extending 2 3|second widening 2 3|PATCH second: no kind widening"
	"second_patch_past_the_end|second zero_extending 2 3|second zero_extending 2 4|PATCH second: positions 2 to 4 of 4"
	"second_patch_backwards|second zero_extending 2 3|second zero_extending 3 2|PATCH second: positions 3 to 2 of 4"
	"no_value|VALUE \"abé\"||no VALUE"
	"words_not_understood|ACCEPTS 1|ACCEPTS 1 EXTRA|words not understood: EXTRA"
	"another_level|zorbel_declare_level(lvl|zorbel_declare_level(other|the file declares other, not lvl")

function(read name text built)
	set(dir ${WORK_DIR}/${name})
	file(REMOVE_RECURSE ${dir})
	file(WRITE ${dir}/levels/lvl.cmake "${text}")
	execute_process(COMMAND ${CMAKE_COMMAND} -DLEVELS_DIR=${dir}/levels -DOUT=${dir}
		"-DBUILT=${built}" -P ${declarations}
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	string(REGEX REPLACE "\n *" " " out "${out}")
	set(rc ${rc} PARENT_SCOPE)
	set(said "${out}" PARENT_SCOPE)
	set(dir ${dir} PARENT_SCOPE)
endfunction()

foreach(row IN LISTS rows)
	string(REPLACE "|" ";" row "${row}")
	list(GET row 0 name)
	list(GET row 1 from)
	list(GET row 2 to)
	list(GET row 3 want)
	string(FIND "${sound}" "${from}" at)
	if(at LESS 0)
		message(FATAL_ERROR "${name}: the sound declaration has no \"${from}\"")
	endif()
	string(REPLACE "${from}" "${to}" text "${sound}")
	read(${name} "${text}" lvl)
	string(FIND "${said}" "${want}" found)
	string(FIND "${said}" "${dir}/levels/lvl.cmake" named)
	if(rc EQUAL 0 OR found LESS 0 OR named LESS 0)
		message(FATAL_ERROR "${name}: should stop with \"${want}\", naming "
			"${dir}/levels/lvl.cmake, and said (${rc}): ${said}")
	endif()
	message(STATUS "${name}: refused as it must")
endforeach()

# Built and declared must be the same levels, either way round.
read(declared_not_built "${sound}" "")
if(rc EQUAL 0 OR NOT said MATCHES "Level lvl is declared in tests/levels/lvl.cmake but not built")
	message(FATAL_ERROR "declared_not_built: said (${rc}): ${said}")
endif()
read(built_not_declared "${sound}" "lvl;missing")
if(rc EQUAL 0 OR NOT said MATCHES "Level missing is built .* but not declared")
	message(FATAL_ERROR "built_not_declared: said (${rc}): ${said}")
endif()
message(STATUS "declared_not_built, built_not_declared: refused as they must")

# The sound one, read whole: every PATCH line.
read(sound "${sound}" lvl)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "the sound declaration was refused: ${said}")
endif()
file(READ ${dir}/declarations.inc table)
foreach(line IN ITEMS "\"first\", PatchKind::returning, 1, 0, 0"
    "\"second\", PatchKind::zero_extending, 0, 2, 3" "{97, 98, 195, 169}, 3, Widening::signed_char, 1")
	string(FIND "${table}" "${line}" at)
	if(at LESS 0)
		message(FATAL_ERROR "declarations.inc lacks ${line}:\n${table}")
	endif()
endforeach()
message(STATUS "sound: both patches read")
file(REMOVE_RECURSE ${WORK_DIR})
