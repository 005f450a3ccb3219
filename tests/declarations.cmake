# What the tests know of each level, declared once in tests/levels/<name>.cmake
# with zorbel_declare_level(), and handed to the test programs as
# declarations.inc, a table they compile in.
#
# zorbel_declare_level(<name>
#	VALUE <string>			the expected value as a player types it
#	[COMPARES <int>...]		each position's constant, as the executable
#					compares it (0..255, or as the check widens)
#	REACHABLE <n>			how many leading positions some byte can meet
#	WIDENS plain|signed|unsigned	how check widens a byte before comparing
#	ACCEPTS <int>			the verdict on its accepting path
#	[PATCH <name> returning <value>]...
#	[PATCH <name> comparing_with_sign_extended|zero_extending <first> <last>]...
#	[PATCH <name> returning_at_entry <value>]...
#	[OTHER_SHAPE <why>]
#	[MACHO_IMPORTS <symbol>...])
#
# Left out, COMPARES is VALUE's bytes: a byte of the REACHABLE positions as
# WIDENS widens it (an ASCII byte is itself whatever the widening), a byte
# past them as written, 128 to 255, which no byte widened as signed char
# meets.  A level whose constants are otherwise writes them out.
#
# A PATCH is an intended solution: returning makes the accepting path set
# <value>; comparing_with_sign_extended compares positions <first> to <last>
# with their constants sign-extended from a byte; zero_extending widens the
# bytes of those positions as unsigned; returning_at_entry makes check
# return <value> from its first instruction, whatever the candidate.
# OTHER_SHAPE: the check is not of the shape that README.md's "Adding a
# level" states, for the reason given; the tests that read that shape report
# skipped, saying it, and the others apply.  MACHO_IMPORTS: what the macOS
# build's check imports beyond what main does (tests/facts.cmake), such as
# ___stack_chk_fail.

# Run as a script (below), it sets its own policies.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
	cmake_minimum_required(VERSION 3.25)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/facts.cmake)

# A declaration that cannot be read stops configure, naming its file, the
# level and what is wrong.
function(zorbel_declaration_error)
	string(CONCAT text ${ARGN})
	message(FATAL_ERROR "${ZORBEL_DECLARING}: level ${name}: ${text}")
endfunction()

function(zorbel_expect_integer what value)
	if(NOT value MATCHES "^-?(0x[0-9A-Fa-f]+|[0-9]+)$")
		zorbel_declaration_error("${what} ${value}: not an integer, which is "
			"written in decimal, or as 0x and hexadecimal digits")
	endif()
endfunction()

# What each field says, for the message of a declaration that lacks one.
set(ZORBEL_FIELD_VALUE "the expected value as a player types it, such as VALUE \"n0p3!\"")
set(ZORBEL_FIELD_REACHABLE "how many leading positions some byte can meet, such as REACHABLE 5")
set(ZORBEL_FIELD_WIDENS "how check widens a byte before comparing it: plain, signed or unsigned")
set(ZORBEL_FIELD_ACCEPTS "the verdict on the accepting path, such as ACCEPTS 0")

# COMPARES left out: VALUE's bytes, as the header above says, or the
# position whose byte cannot be told so.
function(zorbel_derive_compares out hex reachable widens)
	string(LENGTH "${hex}" digits)
	math(EXPR last "${digits} / 2 - 1")
	set(compares)
	foreach(p RANGE ${last})
		math(EXPR at "${p} * 2")
		string(SUBSTRING "${hex}" ${at} 2 byte)
		math(EXPR b "0x${byte}")
		string(TOUPPER "${byte}" byte)
		set(told "COMPARES left out: position ${p}, VALUE's byte 0x${byte}")
		if(p LESS reachable)
			if(b GREATER_EQUAL 128 AND widens STREQUAL "signed")
				math(EXPR b "${b} - 256")
			elseif(b GREATER_EQUAL 128 AND widens STREQUAL "plain")
				zorbel_declaration_error("${told}, is compared as plain char, "
					"signed on some platforms and unsigned on others: write "
					"COMPARES, or WIDENS signed or unsigned")
			endif()
		elseif(b LESS 128 OR NOT widens STREQUAL "signed")
			zorbel_declaration_error("${told}, lies past REACHABLE ${reachable}, yet "
				"a byte widened as ${widens} char meets it: write COMPARES, with "
				"constants there that no byte meets")
		endif()
		list(APPEND compares ${b})
	endforeach()
	set(${out} ${compares} PARENT_SCOPE)
endfunction()

# The declaration's fields, each present and of its form.
function(zorbel_check_fields name)
	if(NOT name STREQUAL ZORBEL_DECLARING_LEVEL)
		zorbel_declaration_error("the file declares ${name}, not "
			"${ZORBEL_DECLARING_LEVEL}, and a declaration's file is named after its level")
	endif()
	foreach(field VALUE REACHABLE WIDENS ACCEPTS)
		if(NOT DEFINED d_${field} OR d_${field} STREQUAL "")
			zorbel_declaration_error("no ${field}: ${ZORBEL_FIELD_${field}}")
		endif()
	endforeach()
	if(d_UNPARSED_ARGUMENTS)
		zorbel_declaration_error("words not understood: ${d_UNPARSED_ARGUMENTS} (the "
			"fields are VALUE, COMPARES, REACHABLE, WIDENS, ACCEPTS, PATCH, "
			"OTHER_SHAPE and MACHO_IMPORTS: tests/declarations.cmake)")
	endif()
	if(NOT d_WIDENS MATCHES "^(plain|signed|unsigned)$")
		zorbel_declaration_error("WIDENS ${d_WIDENS}: plain, signed or unsigned")
	endif()
	zorbel_expect_integer(ACCEPTS "${d_ACCEPTS}")
	if(NOT d_REACHABLE MATCHES "^[0-9]+$" OR d_REACHABLE LESS 1)
		zorbel_declaration_error("REACHABLE ${d_REACHABLE}: a count from 1 on, "
			"of the leading positions that some byte meets")
	endif()
endfunction()

# zorbel_declared_compares(<out> <hex>): COMPARES as C++ numbers, or those
# VALUE's bytes give; some byte meets each reachable position, so the value
# and the compares both reach that far.
function(zorbel_declared_compares out hex)
	if("COMPARES" IN_LIST d_KEYWORDS_MISSING_VALUES)
		zorbel_declaration_error("COMPARES with no constant: one per position, or "
			"none at all for VALUE's bytes")
	elseif(NOT DEFINED d_COMPARES)
		zorbel_derive_compares(d_COMPARES "${hex}" ${d_REACHABLE} ${d_WIDENS})
	endif()
	list(LENGTH d_COMPARES n)
	set(compares)
	foreach(c IN LISTS d_COMPARES)
		zorbel_expect_integer(COMPARES "${c}")
		math(EXPR c "${c}")
		list(APPEND compares ${c})
	endforeach()
	string(LENGTH "${hex}" bytes)
	math(EXPR bytes "${bytes} / 2")
	set(most ${n})
	if(bytes LESS most)
		set(most ${bytes})
	endif()
	if(d_REACHABLE GREATER most)
		zorbel_declaration_error("REACHABLE ${d_REACHABLE}: from 1 to ${most}, the "
			"smaller of VALUE's ${bytes} bytes and its ${n} COMPARES")
	endif()
	list(JOIN compares ", " compares)
	set(${out} "${compares}" PARENT_SCOPE)
	set(compared ${n} PARENT_SCOPE)
endfunction()

# zorbel_declared_patches(<out> <name> <positions>): PATCH as the C++ rows
# of its patches, each of a kind and its numbers.
function(zorbel_declared_patches out name n)
	set(patches)
	set(words ${d_PATCH})
	while(words)
		list(POP_FRONT words patch kind)
		if(kind MATCHES "^(returning|returning_at_entry)$")
			list(POP_FRONT words v)
			if(kind STREQUAL "returning_at_entry")
				set_property(GLOBAL APPEND PROPERTY ZORBEL_ANY_CANDIDATE ${name}@${patch})
			endif()
			zorbel_expect_integer("PATCH ${patch} ${kind}" "${v}")
			string(APPEND patches "\t\t{\"${patch}\", PatchKind::${kind}, ${v}, 0, 0},\n")
		elseif(kind MATCHES "^(comparing_with_sign_extended|zero_extending)$")
			list(POP_FRONT words first last)
			zorbel_expect_integer("PATCH ${patch} ${kind} from" "${first}")
			zorbel_expect_integer("PATCH ${patch} ${kind} to" "${last}")
			if(first LESS 0 OR NOT last LESS n OR first GREATER last)
				math(EXPR top "${n} - 1")
				zorbel_declaration_error("PATCH ${patch}: positions ${first} to "
					"${last} of ${n}, where positions run from 0 to ${top}, the first "
					"not after the last")
			endif()
			string(APPEND patches
				"\t\t{\"${patch}\", PatchKind::${kind}, 0, ${first}, ${last}},\n")
		else()
			zorbel_declaration_error("PATCH ${patch}: no kind ${kind} (returning, "
				"comparing_with_sign_extended, zero_extending, returning_at_entry)")
		endif()
	endwhile()
	set(${out} "${patches}" PARENT_SCOPE)
endfunction()

function(zorbel_declare_level name)
	cmake_parse_arguments(PARSE_ARGV 1 d "" "VALUE;REACHABLE;WIDENS;ACCEPTS;OTHER_SHAPE"
		"COMPARES;PATCH;MACHO_IMPORTS")
	zorbel_check_fields(${name})
	set(widening ${d_WIDENS})
	if(NOT widening STREQUAL "plain")
		string(APPEND widening _char)
	endif()
	string(HEX "${d_VALUE}" hex)
	zorbel_declared_compares(compares "${hex}")
	zorbel_declared_patches(patches ${name} ${compared})
	# VALUE as a C++ string of \x escapes: any byte, any level.
	string(REGEX REPLACE "(..)" "\\\\x\\1" value "${hex}")
	zorbel_cxx_string(other_shape "${d_OTHER_SHAPE}")
	file(RELATIVE_PATH declared_in ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ${ZORBEL_DECLARING})
	set(macho_imports ${ZORBEL_MACHO_MAIN_IMPORTS} ${d_MACHO_IMPORTS})
	list(SORT macho_imports)
	list(REMOVE_DUPLICATES macho_imports)
	list(TRANSFORM macho_imports REPLACE "(.+)" "\"\\1\"")
	list(JOIN macho_imports ", " macho_imports)
	set_property(GLOBAL PROPERTY ZORBEL_WIDENS_${name} ${d_WIDENS})
	set_property(GLOBAL PROPERTY ZORBEL_VALUE_HEX_${name} ${hex})
	string(CONCAT entry "{\"${name}\", \"${value}\",\n"
		"\t{${compares}}, ${d_REACHABLE}, Widening::${widening}, ${d_ACCEPTS}, {\n"
		"${patches}\t}, ${other_shape}, {${macho_imports}}, \"${declared_in}\"},\n")
	set_property(GLOBAL APPEND_STRING PROPERTY ZORBEL_DECLARATIONS "${entry}")
endfunction()

# zorbel_read_declarations(<out dir> <level>... [FIXTURES <level>...]): each
# level's declaration, into <out dir>/declarations.inc.  A level built but
# not declared, or declared but not built, stops configure, naming the
# level and the file.  FIXTURES: levels that the tests build for
# themselves and never ship, declared in tests/levels/fixtures/.
function(zorbel_read_declarations out)
	cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FIXTURES")
	set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/levels)
	if(LEVELS_DIR)
		set(dir ${LEVELS_DIR})
	endif()
	set_property(GLOBAL PROPERTY ZORBEL_DECLARATIONS "")
	foreach(level IN LISTS arg_FIXTURES)
		set(ZORBEL_DECLARING ${dir}/fixtures/${level}.cmake)
		set(ZORBEL_DECLARING_LEVEL ${level})
		include(${ZORBEL_DECLARING})
	endforeach()
	set(built ${arg_UNPARSED_ARGUMENTS})
	foreach(level IN LISTS built)
		set(ZORBEL_DECLARING ${dir}/${level}.cmake)
		set(ZORBEL_DECLARING_LEVEL ${level})
		if(NOT EXISTS ${ZORBEL_DECLARING})
			message(FATAL_ERROR "Level ${level} is built (zorbel_level(${level}) "
				"in CMakeLists.txt) but not declared: the tests need "
				"tests/levels/${level}.cmake, a zorbel_declare_level() "
				"that says what it is (see tests/declarations.cmake)")
		endif()
		include(${ZORBEL_DECLARING})
	endforeach()
	file(GLOB declared RELATIVE ${dir} ${dir}/*.cmake)
	foreach(d IN LISTS declared)
		string(REGEX REPLACE "\\.cmake$" "" level "${d}")
		if(NOT level IN_LIST built)
			message(FATAL_ERROR "Level ${level} is declared in "
				"tests/levels/${d} but not built: add zorbel_level(${level}) "
				"to CMakeLists.txt, or remove the declaration")
		endif()
	endforeach()
	get_property(table GLOBAL PROPERTY ZORBEL_DECLARATIONS)
	file(CONFIGURE OUTPUT ${out}/declarations.inc CONTENT
		"// Made by configure from tests/levels/: do not edit.\n${table}")
	zorbel_write_facts(${out})
endfunction()

# cmake -DLEVELS_DIR=<dir> -DOUT=<dir> -DBUILT=<level>;... -P
# declarations.cmake: reads the declarations in <dir> as configure reads
# tests/levels, for the tests of broken declarations.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
	zorbel_read_declarations(${OUT} ${BUILT})
endif()
