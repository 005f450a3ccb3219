# cmake -P solutions_test.cmake: packaging/kit/solutions.py, which writes
# and checks docs/SOLUTIONS.md's rows, on copies of the document and of
# what this build's solve tests patched, each broken one way: the check
# must refuse each with the message that says what is wrong, and take what
# write makes.
# Variables: PYTHON, ARGS (the script and what it is told of this build:
# its --found, --file of each level that ships, --shipped, --build...),
# SOLUTIONS, SYSTEM, PRESET, WORK_DIR.
cmake_minimum_required(VERSION 3.25)
set(FILES)
set(common)
foreach(arg IN LISTS ARGS)
	if(arg MATCHES "^--file=(.*)$")
		list(APPEND FILES "${CMAKE_MATCH_1}")
	elseif(arg MATCHES "^--found=(.*)$")
		set(FOUND "${CMAKE_MATCH_1}")
	elseif(NOT arg MATCHES "^--shipped=")
		list(APPEND common "${arg}")
	endif()
endforeach()

file(READ "${SOLUTIONS}" document)
# Whatever release the document names, its copies name this one.
string(REGEX REPLACE "built on `[^`]+`" "built on `${SYSTEM}`" document "${document}")
file(GLOB found_files "${FOUND}/*.txt")
set(found "")
foreach(f IN LISTS found_files)
	file(READ "${f}" text)
	string(APPEND found "${text}")
endforeach()
# A semicolon, which would split CMake's lists, marked while this script
# reads these lines; run() writes it back.
string(REPLACE ";" "@SC@" found "${found}")

# The first line of a level that ships whose bytes before occur more than
# once in its file, as a list of its fields, for the rows to break: any
# level's, none named here.
string(REGEX MATCHALL "[^\n]+" lines "${found}")
set(line "")
foreach(candidate IN LISTS lines)
	string(REPLACE "\t" ";" fields "${candidate}")
	list(GET fields 0 level)
	list(GET fields 9 of)
	if("${FILES}" MATCHES "(^|;)${level}=" AND of GREATER 1)
		set(line "${candidate}")
		break()
	endif()
endforeach()
if(NOT line)
	message(FATAL_ERROR "no patched instruction in ${FOUND} whose bytes occur more "
		"than once, which the rows below need: ${found}")
endif()
string(REPLACE "\t" ";" fields "${line}")
list(GET fields 4 offset)
list(GET fields 5 from)
list(GET fields 8 nth)
list(GET fields 9 of)

# run(<case> <document> <found> <mode>...): solutions.py in each mode in
# turn on copies in a folder of the case's own; rc and said of the last.
function(run name doc lines)
	set(dir ${WORK_DIR}/${name})
	file(REMOVE_RECURSE ${dir})
	file(WRITE ${dir}/SOLUTIONS.md "${doc}")
	string(REPLACE "@SC@" ";" lines "${lines}")
	file(WRITE ${dir}/found/all.txt "${lines}")
	set(files ${FILES} ${EXTRA_FILES})
	list(LENGTH files shipped)
	list(TRANSFORM files PREPEND --file=)
	foreach(mode IN LISTS ARGN)
		execute_process(COMMAND ${PYTHON} ${common} ${mode} --found=${dir}/found ${files}
			--shipped=${shipped} --solutions=${dir}/SOLUTIONS.md "--system=${SYSTEM}"
			OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	endforeach()
	string(REGEX REPLACE "\n[\n ]*" " " out "${out}")
	file(READ ${dir}/SOLUTIONS.md written)
	set(rc ${rc} PARENT_SCOPE)
	set(said "${out}" PARENT_SCOPE)
	set(written "${written}" PARENT_SCOPE)
endfunction()

function(expect name want)
	if(want STREQUAL "")
		if(NOT rc EQUAL 0)
			message(FATAL_ERROR "${name}: should pass, and said (${rc}): ${said}")
		endif()
	else()
		string(FIND "${said}" "${want}" at)
		if(rc EQUAL 0 OR at LESS 0)
			message(FATAL_ERROR "${name}: should stop with \"${want}\", and said "
				"(${rc}): ${said}")
		endif()
	endif()
	message(STATUS "${name}: as it must")
endfunction()

# What write makes of the document is what check takes, and write again
# changes nothing.
run(written "${document}" "${found}" write)
set(once "${written}")
run(written_twice "${once}" "${found}" write check)
expect(written_twice "")
if(NOT written STREQUAL once)
	message(FATAL_ERROR "a second write changed the document")
endif()

# That line with one field changed (the document then written from it, as
# if the solve tests had said so): a field by index, and what it becomes.
# The nth made another, whose ordinal is spelled out here: the 2nd (the
# 3rd, where the 2nd is right), never "2th".
set(nth_after 2)
set(nth_after_said 2nd)
if(nth EQUAL 2)
	set(nth_after 3)
	set(nth_after_said 3rd)
endif()
math(EXPR of_after "${of} + 1")
math(EXPR offset_after "${offset} + 1" OUTPUT_FORMAT HEXADECIMAL)
string(TOLOWER "${from}" from_lower)
# Row: name | field | its new value | what the check must say
set(rows
	"once_occurs_several|10|${from}|occurs once\", and ${from_lower} stands ${of} times"
	"count_wrong|9|${of_after}|of ${of_after}\", and the bytes before stand ${of} times"
	"nth_wrong|8|${nth_after}|the ${nth_after_said} of them at"
	"offset_wrong|4|${offset_after}|: the bytes before are")
foreach(row IN LISTS rows)
	string(REPLACE "|" ";" row "${row}")
	list(GET row 0 name)
	list(GET row 1 field)
	list(GET row 2 value)
	list(GET row 3 want)
	set(broken ${fields})
	list(REMOVE_AT broken ${field})
	list(INSERT broken ${field} "${value}")
	list(JOIN broken "\t" broken)
	string(REPLACE "${line}" "${broken}" lines "${found}")
	run(${name} "${document}" "${lines}" write check)
	expect(${name} "${want}")
endforeach()

# A patch no solve test makes any more: write drops this build's rows of
# it, which no longer hold.
list(GET fields 0 gone_level)
list(GET fields 1 gone_patch)
string(REGEX REPLACE "(^|\n)${gone_level}\t${gone_patch}\t[^\n]*" "" without "${found}")
string(REGEX REPLACE "^\n+" "" without "${without}")
run(patch_no_longer_made "${once}" "${without}" write)
# In that patch's section: another level may well have a row at the same
# offset of a file of its own.
set(section "")
string(FIND "${written}" "### `${gone_level}`: `${gone_patch}`\n" at)
if(at GREATER_EQUAL 0)
	math(EXPR at "${at} + 1")
	string(SUBSTRING "${written}" ${at} -1 section)
	string(FIND "${section}" "\n##" end)
	string(SUBSTRING "${section}" 0 ${end} section)
endif()
string(FIND "${section}" "| ${offset} |" kept)
if(kept GREATER_EQUAL 0)
	message(FATAL_ERROR "patch_no_longer_made: write kept the row at ${offset} of "
		"${gone_level}'s ${gone_patch}, which no solve test made")
endif()
message(STATUS "patch_no_longer_made: as it must")

# Two patched instructions with the same bytes before, each with a run
# that occurs once: the first given the second's run, which occurs once,
# but at the other's offset, and is no way to find the first's bytes.
set(swapped "")
set(previous "")
string(REGEX MATCHALL "[^\n]+" found_lines "${found}")
foreach(candidate IN LISTS found_lines)
	string(REPLACE "\t" ";" f "${candidate}")
	list(GET f 5 cfrom)
	list(GET f 10 conce)
	if(NOT swapped AND previous AND cfrom STREQUAL previous_from AND conce AND
	    previous_once AND NOT conce STREQUAL previous_once)
		string(REPLACE "\t${previous_once}" "\t${conce}" changed "${previous}")
		string(REPLACE "${previous}" "${changed}" swapped "${found}")
		string(TOLOWER "${conce}" elsewhere)
	endif()
	set(previous "${candidate}")
	set(previous_from "${cfrom}")
	set(previous_once "${conce}")
endforeach()
if(swapped)
	run(pattern_found_elsewhere "${document}" "${swapped}" write check)
	expect(pattern_found_elsewhere "occurs once\", and ${elsewhere} stands 1 times")
else()
	message(STATUS "pattern_found_elsewhere: no two patched instructions here share "
		"bytes before and have runs of their own")
endif()

# The files given name one level: the other's rows of this build would
# go unheld.
list(GET FILES 0 first_file)
set(saved_files "${FILES}")
set(FILES "${first_file}")
run(one_level_given "${once}" "${found}" check)
set(FILES "${saved_files}")
expect(one_level_given "and no --file gives its file")

# A row of the document nudged by hand, and not written again.
string(REPLACE "| ${offset} |" "| ${offset_after} |" nudged "${once}")
run(document_nudged "${nudged}" "${found}" check)
expect(document_nudged
	"Run `cmake --build --preset ${PRESET} --target solutions` to write this build's rows")
string(FIND "${said}" "| ${offset_after} |" named)
if(named LESS 0)
	message(FATAL_ERROR "document_nudged: the message names not the row: ${said}")
endif()

# A new level that reuses that level's patch name gets a section of its
# own, and that level keeps its own; the document without it is refused.
list(GET fields 1 patch)
list(GET fields 0 level)
string(REPLACE "${level}\t" "zorbel_level_new\t" new_lines "${line}")
string(REGEX MATCH "(^|;)${level}=([^;]*)" _ "${FILES}")
set(EXTRA_FILES "zorbel_level_new=${CMAKE_MATCH_2}")
run(patch_name_reused "${once}" "${found}${new_lines}\n" check)
expect(patch_name_reused "and this build gives ### `zorbel_level_new`: `${patch}`")
run(patch_name_reused "${once}" "${found}${new_lines}\n" write check)
expect(patch_name_reused "")
foreach(l ${level} zorbel_level_new)
	string(REGEX MATCHALL "\n### `${l}`: `${patch}`\n" headings "${written}")
	list(LENGTH headings n)
	if(NOT n EQUAL 1)
		message(FATAL_ERROR "patch_name_reused: ${n} sections of ${l}'s ${patch}:\n${written}")
	endif()
endforeach()
unset(EXTRA_FILES)

# Another build's rows stay as they are.
set(other "| Windows | 0x1 | `nop` | 90 | 90 | occurs once |\n")
string(FIND "${once}" "### `${level}`: `${patch}`" at)
string(SUBSTRING "${once}" ${at} -1 section)
string(FIND "${section}" "|---|---|---|---|---|---|\n" rule)
math(EXPR at "${at} + ${rule} + 26")
string(SUBSTRING "${once}" 0 ${at} head)
string(SUBSTRING "${once}" ${at} -1 tail)
set(with_other "${head}${other}${tail}")
run(other_build_kept "${with_other}" "${found}" write check)
expect(other_build_kept "")
string(FIND "${written}" "${other}" kept)
if(kept LESS 0)
	message(FATAL_ERROR "other_build_kept: write dropped another build's row")
endif()

# A row of a build the document does not know is refused, not dropped.
string(REPLACE "| Windows | 0x1" "| Windows 95 | 0x1" unknown "${with_other}")
run(unknown_build "${unknown}" "${found}" write)
expect(unknown_build "a row of no build it knows")

# The document is of one release, and nothing is written without rows.
string(REGEX REPLACE "built on `[^`]+`" "built on `Some other release`" elsewhere "${once}")
run(other_release "${elsewhere}" "${found}" write)
expect(other_release "one document holds the offsets of one release")
# Checked on another release, its patterns hold on this build's files, and
# its counts are left alone; but a row made to say its bytes before occur
# once, where they stand several times, is refused there too.
run(other_release_held "${elsewhere}" "${found}" check)
expect(other_release_held "")
string(REGEX REPLACE "(\\| ${offset} \\|[^\n]*\\| )[^|\n]+( \\|\n)" "\\1occurs once\\2"
	elsewhere_once "${elsewhere}")
run(other_release_pattern "${elsewhere_once}" "${found}" check)
expect(other_release_pattern "occurs once\", and ${from_lower} stands ${of} times")
run(nothing_patched "${once}" "" write)
expect(nothing_patched "no solve test wrote what it patched")
file(REMOVE_RECURSE ${WORK_DIR})
