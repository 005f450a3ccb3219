# A level built again with its value's first byte changed (to that byte
# XOR 1), the rest as it is, for the kit's solve check to catch: its patches
# still apply, and the patched level no longer takes the value the kit
# gives.  The byte changed is the first literal of the level's code that
# denotes it, as C++ reads the source: a character literal ('n', '\x6e',
# '\156'), or an integer in decimal, hex, octal or binary (110, 0x6E,
# 0156, 0b1101110), never a comment, a string literal or a part of a name
# or of another number.  The harness then holds the rebuilt check to the
# level's (<level>.revalued): it must differ at a compare.

# Run as a script (tests/scripts/revalue_test.cmake), it sets its own
# policies.
if(CMAKE_SCRIPT_MODE_FILE)
	cmake_minimum_required(VERSION 3.25)
endif()

# zorbel_integer_value(<out> <pp-number>): the value of an integer literal
# of at most 31 bits, or "" for any other number.
function(zorbel_integer_value out text)
	string(REPLACE "'" "" text "${text}")
	string(REGEX REPLACE "[uUlLzZ]+$" "" digits "${text}")
	set(value "")
	set(base 10)
	if(digits MATCHES "^0[xX]0*([0-9A-Fa-f]+)$")
		set(base 16)
	elseif(digits MATCHES "^0[bB]0*([01]+)$")
		set(base 2)
	elseif(digits MATCHES "^0([0-7]+)$")
		set(base 8)
	elseif(NOT digits MATCHES "^([0-9]+)$")
		set(${out} "" PARENT_SCOPE)
		return()
	endif()
	# No more digits than 31 bits take: a byte's literal is far below.
	set(rest "${CMAKE_MATCH_1}")
	string(LENGTH "${rest}" n)
	if(n GREATER 9)
		set(${out} "" PARENT_SCOPE)
		return()
	endif()
	set(value 0)
	math(EXPR last "${n} - 1")
	foreach(i RANGE ${last})
		string(SUBSTRING "${rest}" ${i} 1 d)
		math(EXPR value "${value} * ${base} + 0x${d}")
	endforeach()
	set(${out} "${value}" PARENT_SCOPE)
endfunction()

# zorbel_character_value(<out> <literal>): the byte that a one-byte
# character literal ('n', '\x6e', '\156', '\n') denotes, or "".
function(zorbel_character_value out literal)
	set(value "")
	if(literal MATCHES "^'([^\\\\'])'$")
		string(HEX "${CMAKE_MATCH_1}" hex)
		math(EXPR value "0x${hex}")
	elseif(literal MATCHES "^'\\\\[xX]0*([0-9A-Fa-f]?[0-9A-Fa-f])'$")
		math(EXPR value "0x${CMAKE_MATCH_1}")
	elseif(literal MATCHES "^'\\\\([0-7]?[0-7]?[0-7])'$")
		zorbel_integer_value(value "0${CMAKE_MATCH_1}")
	elseif(literal MATCHES "^'\\\\([abfnrtv'\"?\\\\])'$")
		set(escapes a 7 b 8 f 12 n 10 r 13 t 9 v 11 "'" 39 "\"" 34 "?" 63 "\\" 92)
		list(FIND escapes "${CMAKE_MATCH_1}" at)
		math(EXPR at "${at} + 1")
		list(GET escapes ${at} value)
	endif()
	set(${out} "${value}" PARENT_SCOPE)
endfunction()

# zorbel_literal_denoting(<out at> <out literal> <source> <byte>): where the
# first literal of the source's code that denotes <byte> starts, and the
# literal, or -1 where none does.  Comments, string literals (raw ones
# too), names and numbers are read whole, as C++'s tokens, so that none of
# them is taken for a literal.
function(zorbel_literal_denoting out_at out_literal source byte)
	set(at 0)
	set(rest "${source}")
	while(NOT rest STREQUAL "")
		set(value "")
		set(token "")
		if(rest MATCHES "^/\\*")
			string(FIND "${rest}" "*/" close)
			if(close LESS 0)
				break()
			endif()
			math(EXPR n "${close} + 2")
			string(SUBSTRING "${rest}" 0 ${n} token)
		elseif(rest MATCHES "^(u8|[uUL])?R\"([^()\\ \n]*)\\(")
			# A raw string: whatever it holds, up to )delimiter".
			string(FIND "${rest}" ")${CMAKE_MATCH_2}\"" close)
			if(close LESS 0)
				break()
			endif()
			string(LENGTH ")${CMAKE_MATCH_2}\"" tail)
			math(EXPR n "${close} + ${tail}")
			string(SUBSTRING "${rest}" 0 ${n} token)
		elseif(rest MATCHES "^'([^'\\\\\n]|\\\\.)*'?")
			set(token "${CMAKE_MATCH_0}")
			zorbel_character_value(value "${token}")
		elseif(rest MATCHES "^\\.?[0-9]([0-9A-Za-z_.]|'[0-9A-Za-z_]|[eEpP][+-])*")
			set(token "${CMAKE_MATCH_0}")
			zorbel_integer_value(value "${token}")
		# A line comment, a name, a string literal, or what lies between
		# tokens, read whole; else a lone / or .
		elseif(rest MATCHES "^//[^\n]*|^[A-Za-z_][A-Za-z0-9_]*|^\"([^\"\\\\\n]|\\\\.)*\"?|^[^A-Za-z0-9_/\"'.]+")
			set(token "${CMAKE_MATCH_0}")
		else()
			string(SUBSTRING "${rest}" 0 1 token)
		endif()
		if(value STREQUAL "${byte}")
			set(${out_at} ${at} PARENT_SCOPE)
			set(${out_literal} "${token}" PARENT_SCOPE)
			return()
		endif()
		string(LENGTH "${token}" n)
		math(EXPR at "${at} + ${n}")
		string(SUBSTRING "${rest}" ${n} -1 rest)
	endwhile()
	set(${out_at} -1 PARENT_SCOPE)
	set(${out_literal} "" PARENT_SCOPE)
endfunction()

# zorbel_digits(<out> <value> <base>): the value's digits in base 2 or 8.
function(zorbel_digits out value base)
	set(digits "")
	while(value GREATER 0)
		math(EXPR d "${value} % ${base}")
		math(EXPR value "${value} / ${base}")
		set(digits "${d}${digits}")
	endwhile()
	set(${out} "${digits}" PARENT_SCOPE)
endfunction()

# zorbel_literal_of(<out> <literal> <byte>): a literal of the same form
# that denotes <byte> instead.
function(zorbel_literal_of out literal byte)
	math(EXPR hex "${byte}" OUTPUT_FORMAT HEXADECIMAL)
	string(REGEX REPLACE "^0x" "" hex "${hex}")
	set(suffix "")
	if(literal MATCHES "[0-9A-Fa-f]([uUlLzZ]+)$")
		set(suffix "${CMAKE_MATCH_1}")
	endif()
	zorbel_digits(octal ${byte} 8)
	if(literal MATCHES "^'\\\\[xX]")
		set(made "'\\x${hex}'")
	elseif(literal MATCHES "^'\\\\[0-7]")
		set(made "'\\${octal}'")
	elseif(literal MATCHES "^'")
		string(ASCII ${byte} char)
		set(made "'${char}'")
		if(byte LESS 32 OR byte GREATER 126 OR char MATCHES "['\\\\]")
			set(made "'\\x${hex}'")
		endif()
	elseif(literal MATCHES "^0[xX]")
		if(literal MATCHES "^0[xX][0-9]*[a-f]")
			string(TOLOWER "${hex}" hex)
		else()
			string(TOUPPER "${hex}" hex)
		endif()
		string(SUBSTRING "${literal}" 0 2 x)
		set(made "${x}${hex}${suffix}")
	elseif(literal MATCHES "^0[bB]")
		zorbel_digits(bits ${byte} 2)
		string(SUBSTRING "${literal}" 0 2 x)
		set(made "${x}${bits}${suffix}")
	elseif(literal MATCHES "^0[0-7]")
		set(made "0${octal}${suffix}")
	else()
		set(made "${byte}${suffix}")
	endif()
	set(${out} "${made}" PARENT_SCOPE)
endfunction()

# zorbel_revalued_source(<out> <source> <byte>): the source with the first
# literal of its code that denotes <byte> made to denote <byte> XOR 1, or
# "" where no literal does.
function(zorbel_revalued_source out source byte)
	zorbel_literal_denoting(at literal "${source}" ${byte})
	if(at LESS 0)
		set(${out} "" PARENT_SCOPE)
		return()
	endif()
	math(EXPR other "${byte} ^ 1")
	zorbel_literal_of(replacement "${literal}" ${other})
	string(SUBSTRING "${source}" 0 ${at} head)
	string(LENGTH "${literal}" n)
	math(EXPR rest "${at} + ${n}")
	string(SUBSTRING "${source}" ${rest} -1 tail)
	set(${out} "${head}${replacement}${tail}" PARENT_SCOPE)
endfunction()

# zorbel_revalue(<level> <source>): builds <level>_revalued from the
# source so changed, and adds level=file to the global property
# ZORBEL_REVALUED; where no literal denotes the first byte, says so.
function(zorbel_revalue level source)
	get_property(hex GLOBAL PROPERTY ZORBEL_VALUE_HEX_${level})
	string(SUBSTRING "${hex}" 0 2 first)
	math(EXPR byte "0x${first}")
	file(READ "${source}" text)
	zorbel_revalued_source(revalued "${text}" ${byte})
	file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${source}")
	if(revalued STREQUAL "")
		string(TOUPPER "${first}" upper)
		string(ASCII ${byte} char)
		message(WARNING "${level}: no literal in the code of ${shown} denotes its "
			"value's first byte, 0x${upper}, so no build of it with another value "
			"is made, and the kit's solve check is not shown one: write that "
			"byte as a literal in check's compare ('${char}', 0x${upper} or ${byte})")
		return()
	endif()
	set(dir "${CMAKE_CURRENT_BINARY_DIR}/revalued")
	get_filename_component(name "${source}" NAME)
	# Copied only when it changed, so that configure does not rebuild it.
	file(WRITE "${dir}/${name}.new" "${revalued}")
	configure_file("${dir}/${name}.new" "${dir}/${name}" COPYONLY)
	zorbel_program(${level}_revalued "${dir}/${name}")
	set_property(GLOBAL APPEND PROPERTY ZORBEL_REVALUED
		${level}=$<TARGET_FILE:${level}_revalued>)
endfunction()
