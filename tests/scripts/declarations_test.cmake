# cmake -P declarations_test.cmake: broken declarations, each read as
# configure reads tests/levels, must stop with the message that says what
# is wrong and name the file; a sound one with two patches must give both.
# Variables: WORK_DIR.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
set(declarations ${CMAKE_CURRENT_LIST_DIR}/../declarations.cmake)

# Sound declarations, with COMPARES and without, and each broken one as
# what replaces what in one of them.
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
# Its compares VALUE's bytes: 'a', 'b', then U+20AC in UTF-8 past REACHABLE.
set(derived [[
zorbel_declare_level(lvl
	VALUE "ab€"
	REACHABLE 2
	WIDENS signed
	ACCEPTS 1
	PATCH first zero_extending 2 4)
]])
# Row: declaration | name | text replaced | replaced with | what configure must say
set(rows
	"sound|unknown_widening|WIDENS signed|WIDENS sometimes|WIDENS sometimes: plain, signed or unsigned"
	"sound|widening_unanchored|WIDENS signed|WIDENS signedness|WIDENS signedness: plain, signed or unsigned"
	"sound|reachable_above_compares|REACHABLE 3|REACHABLE 5|REACHABLE 5: from 1 to 4, the smaller of VALUE's 4 bytes and its 4 COMPARES"
	"sound|reachable_above_fewer_compares|COMPARES 0x61 98 195 169|COMPARES 0x61 98|REACHABLE 3: from 1 to 2, the smaller of VALUE's 4 bytes and its 2 COMPARES"
	"sound|reachable_zero|REACHABLE 3|REACHABLE 0|REACHABLE 0: a count from 1 on"
	"sound|reachable_past_the_value|VALUE \"abé\"|VALUE \"ab\"|REACHABLE 3: from 1 to 2, the smaller of VALUE's 2 bytes"
	"sound|reachable_not_a_number|REACHABLE 3|REACHABLE three|REACHABLE three: a count from 1 on"
	"sound|accepts_not_an_integer|ACCEPTS 1|ACCEPTS yes|ACCEPTS yes: not an integer, which is written in decimal, or as 0x"
	"sound|accepts_unanchored|ACCEPTS 1|ACCEPTS x1|ACCEPTS x1: not an integer"
	"sound|accepts_hex_trailing|ACCEPTS 1|ACCEPTS 0x1g|ACCEPTS 0x1g: not an integer"
	"sound|compare_not_an_integer|COMPARES 0x61|COMPARES 0x6g|COMPARES 0x6g: not an integer"
	"sound|compares_empty|COMPARES 0x61 98 195 169|COMPARES|COMPARES with no constant: one per position, or none at all"
	"sound|returning_not_an_integer|first returning 1|first returning one|PATCH first returning one: not an integer"
	"sound|at_entry_not_an_integer|first returning 1|first returning_at_entry one|PATCH first returning_at_entry one: not an integer"
	"sound|second_patch_unknown_kind|second zero_extending 2 3|second widening 2 3|PATCH second: no kind widening (returning, comparing_with_sign_extended, zero_extending, returning_at_entry)"
	"sound|second_patch_past_the_end|second zero_extending 2 3|second zero_extending 2 4|PATCH second: positions 2 to 4 of 4, where positions run from 0 to 3"
	"sound|second_patch_backwards|second zero_extending 2 3|second zero_extending 3 2|PATCH second: positions 3 to 2 of 4, where positions run from 0 to 3, the first not after the last"
	"sound|no_value|VALUE \"abé\"||no VALUE: the expected value as a player types it"
	"sound|no_widens|WIDENS signed||no WIDENS: how check widens a byte before comparing it: plain, signed or unsigned"
	"sound|words_not_understood|ACCEPTS 1|ACCEPTS 1 EXTRA|words not understood: EXTRA (the fields are VALUE, COMPARES"
	"sound|another_level|zorbel_declare_level(lvl|zorbel_declare_level(other|the file declares other, not lvl, and a declaration's file is named after its level"
	"derived|plain_past_reachable|WIDENS signed|WIDENS plain|COMPARES left out: position 2, VALUE's byte 0xE2, lies past REACHABLE 2, yet a byte widened as plain char meets it: write COMPARES"
	"derived|ascii_past_reachable|VALUE \"ab€\"|VALUE \"abc€\"|COMPARES left out: position 2, VALUE's byte 0x63, lies past REACHABLE 2, yet a byte widened as signed char meets it"
	"derived|plain_reachable_outside_ascii|REACHABLE 2\n\tWIDENS signed|REACHABLE 3\n\tWIDENS plain|COMPARES left out: position 2, VALUE's byte 0xE2, is compared as plain char, signed on some platforms and unsigned on others: write COMPARES, or WIDENS signed or unsigned")

function(read name text built)
	set(dir ${WORK_DIR}/${name})
	file(REMOVE_RECURSE ${dir})
	file(WRITE ${dir}/levels/lvl.cmake "${text}")
	execute_process(COMMAND ${CMAKE_COMMAND} -DLEVELS_DIR=${dir}/levels -DOUT=${dir}
		"-DBUILT=${built}" -P ${declarations}
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	string(REGEX REPLACE "\n[\n ]*" " " out "${out}")
	set(rc ${rc} PARENT_SCOPE)
	set(said "${out}" PARENT_SCOPE)
	set(dir ${dir} PARENT_SCOPE)
endfunction()

foreach(row IN LISTS rows)
	string(REPLACE "|" ";" row "${row}")
	list(GET row 0 base)
	list(GET row 1 name)
	list(GET row 2 from)
	list(GET row 3 to)
	list(GET row 4 want)
	string(FIND "${${base}}" "${from}" at)
	if(at LESS 0)
		message(FATAL_ERROR "${name}: the ${base} declaration has no \"${from}\"")
	endif()
	string(REPLACE "${from}" "${to}" text "${${base}}")
	read(${name} "${text}" lvl)
	string(FIND "${said}" "${want}" found)
	string(FIND "${said}" "${dir}/levels/lvl.cmake: level " named)
	if(rc EQUAL 0 OR found LESS 0 OR named LESS 0)
		message(FATAL_ERROR "${name}: should stop with \"${want}\", naming "
			"${dir}/levels/lvl.cmake, and said (${rc}): ${said}")
	endif()
	message(STATUS "${name}: refused as it must")
endforeach()

# Built and declared must be the same levels, either way round.
read(declared_not_built "${sound}" "")
zorbel_expect_stop(declared_not_built "${rc}" "${said}"
	"Level lvl is declared in tests/levels/lvl.cmake but not built")
read(built_not_declared "${sound}" "lvl;missing")
zorbel_expect_stop(built_not_declared "${rc}" "${said}"
	"Level missing is built .* but not declared")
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

# Without COMPARES: VALUE's bytes, those past REACHABLE as written; and
# signed, the reachable ones widened so.
# Row: name | REACHABLE | what declarations.inc must hold
foreach(row "derived|2|{97, 98, 226, 130, 172}, 2" "derived_reachable|5|{97, 98, -30, -126, -84}, 5")
	string(REPLACE "|" ";" row "${row}")
	list(GET row 0 name)
	list(GET row 1 reachable)
	list(GET row 2 want)
	string(REPLACE "REACHABLE 2" "REACHABLE ${reachable}" text "${derived}")
	read(${name} "${text}" lvl)
	file(READ ${dir}/declarations.inc table)
	string(FIND "${table}" "${want}, Widening::signed_char" at)
	if(NOT rc EQUAL 0 OR at LESS 0)
		message(FATAL_ERROR "${name}: (${rc}) ${said}\n${table}")
	endif()
endforeach()
message(STATUS "derived, derived_reachable: COMPARES made of VALUE's bytes")
file(REMOVE_RECURSE ${WORK_DIR})
