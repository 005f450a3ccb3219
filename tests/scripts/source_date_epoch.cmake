# cmake -P source_date_epoch.cmake: where the archive's commit and time
# come from, and what configure says when it cannot tell them.  Each row
# configures a copy of the source: one without git history of its own, or
# one made a git checkout of a single commit at a known time.
# Variables: SOURCE_DIR, WORK_DIR, GENERATOR.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(copy "${WORK_DIR}/source")
zorbel_copy_source("${SOURCE_DIR}" "${copy}")

# Row: name | git: none, a commit at 1600000000, that commit with a file
# git does not track, or with a change not committed (the rows that have
# one come last) | SOURCE_DATE_EPOCH, or
# "unset" | -DZORBEL_COMMIT | what configure must say, or the BUILDINFO
# lines it must write ("OK"), or that it goes on, saying once why it cannot
# pack, and that packing then stops with the same words ("NOPACK").
set(no_history "has no git history of its own: it builds and tests, but cannot pack an archive.*To pack, configure with -DZORBEL_COMMIT=<the commit this source is> and SOURCE_DATE_EPOCH=<its time, in seconds since 1970> in the environment")
set(not_whole "SOURCE_DATE_EPOCH is \"[^\"]*\" \\(the environment's SOURCE_DATE_EPOCH\\), not a whole number of seconds")
set(rows
	"no_history_at_all|none|unset||NOPACK commit: none\nSOURCE_DATE_EPOCH: none\n"
	"no_history_with_epoch_only|none|1700000000||NOPACK commit: none\nSOURCE_DATE_EPOCH: 1700000000\n"
	"no_history_with_commit_only|none|unset|0123abc|NOPACK commit: 0123abc\nSOURCE_DATE_EPOCH: none\n"
	"no_history_both_given|none|1700000000|0123abc|OK commit: 0123abc\nSOURCE_DATE_EPOCH: 1700000000\n"
	"epoch_with_a_fraction|none|1700000000.5|0123abc|${not_whole}"
	"epoch_negative|none|-1|0123abc|${not_whole}"
	"epoch_empty|none||0123abc|${not_whole}"
	"epoch_a_date|git|2024-01-01|0123abc|${not_whole}"
	"git_commit_time|git|unset||OK SOURCE_DATE_EPOCH: 1600000000\n"
	"git_caller_epoch_wins|git|1700000000||OK SOURCE_DATE_EPOCH: 1700000000\n"
	"git_untracked_file_is_no_change|untracked|unset||OK SOURCE_DATE_EPOCH: 1600000000\n"
	"git_changed_not_committed|changed|unset||OK -dirty\nSOURCE_DATE_EPOCH: 1600000000\n")

set(git_ready OFF)
foreach(row IN LISTS rows)
	string(REPLACE "|" ";" row "${row}")
	list(GET row 0 name)
	list(GET row 1 git)
	list(GET row 2 epoch)
	list(GET row 3 commit)
	list(GET row 4 expected)
	if(git MATCHES "^(git|untracked|changed)$" AND NOT git_ready)
		# Written at one time and committed at another: the archive's is
		# the commit's.
		set(ENV{GIT_AUTHOR_DATE} "@1500000000 +0000")
		set(ENV{GIT_COMMITTER_DATE} "@1600000000 +0000")
		zorbel_run("git init" git -C "${copy}" init -q)
		zorbel_run("git add" git -C "${copy}" add -A)
		zorbel_run("git commit" git -C "${copy}" -c user.name=zorbel
			-c user.email=zorbel@invalid commit -q -m "one commit")
		set(git_ready ON)
	endif()
	if(git STREQUAL "changed")
		file(APPEND "${copy}/README.md" "A change not committed.\n")
	endif()
	# A file git does not track is no part of the commit's source.
	file(REMOVE "${copy}/an untracked file")
	if(git STREQUAL "untracked")
		file(WRITE "${copy}/an untracked file" "not in the commit\n")
	endif()
	set(env -E env)
	if(epoch STREQUAL "unset")
		list(APPEND env --unset=SOURCE_DATE_EPOCH)
	else()
		list(APPEND env "SOURCE_DATE_EPOCH=${epoch}")
	endif()
	set(define)
	if(commit)
		set(define -DZORBEL_COMMIT=${commit})
	endif()
	set(binary "${WORK_DIR}/${name}")
	execute_process(COMMAND ${CMAKE_COMMAND} ${env} ${CMAKE_COMMAND} -G "${GENERATOR}"
		-S "${copy}" -B "${binary}" -DBUILD_TESTING=OFF ${define}
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	string(REGEX REPLACE "\n *" " " said "${out}")
	if(expected MATCHES "^(OK|NOPACK) (.*)")
		set(kind "${CMAKE_MATCH_1}")
		set(lines "${CMAKE_MATCH_2}")
		if(NOT rc EQUAL 0)
			message(FATAL_ERROR "${name}: configure failed:\n${out}")
		endif()
		file(READ "${binary}/BUILDINFO" info)
		string(FIND "${info}" "${lines}" at)
		if(at LESS 0)
			message(FATAL_ERROR "${name}: BUILDINFO does not say \"${lines}\":\n${info}")
		endif()
		if(git STREQUAL "untracked" AND info MATCHES "-dirty")
			message(FATAL_ERROR "${name}: BUILDINFO marks the commit -dirty:\n${info}")
		endif()
		string(REGEX MATCHALL "no git history" told "${out}")
		list(LENGTH told times)
		if(kind STREQUAL "NOPACK")
			if(NOT times EQUAL 1 OR NOT said MATCHES "${no_history}")
				message(FATAL_ERROR "${name}: configure did not say once why it "
					"cannot pack (${times} times):\n${out}")
			endif()
			execute_process(COMMAND ${CMAKE_COMMAND} ${env} cpack
				--config "${binary}/CPackConfig.cmake" -B "${binary}/packed"
				OUTPUT_VARIABLE packed ERROR_VARIABLE packed RESULT_VARIABLE rc)
			zorbel_expect_stop("${name}: cpack" "${rc}" "${packed}" "${no_history}")
		elseif(times GREATER 0)
			message(FATAL_ERROR "${name}: configure says it cannot pack:\n${out}")
		endif()
	elseif(rc EQUAL 0)
		message(FATAL_ERROR "${name}: configure went on, and should have said ${expected}")
	elseif(NOT said MATCHES "${expected}")
		message(FATAL_ERROR "${name}: configure said, not \"${expected}\":\n${out}")
	endif()
	message(STATUS "${name}: as it must")
endforeach()

# A zip's time is a DOS date: configured for Windows, a time before 1980
# stops configure, not only the packing step, where MinGW-w64 is here to
# configure with.
find_program(mingw x86_64-w64-mingw32-g++ NO_CACHE)
if(mingw)
	execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=100 ${CMAKE_COMMAND}
		-G "${GENERATOR}" -S "${copy}" -B "${WORK_DIR}/windows_before_1980"
		-DCMAKE_TOOLCHAIN_FILE=${copy}/cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF
		-DZORBEL_COMMIT=0123abc
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	zorbel_expect_stop("windows_before_1980: configure" "${rc}" "${out}"
		"SOURCE_DATE_EPOCH is 100, before 1980, which a zip archive cannot hold")
	message(STATUS "windows_before_1980: as it must")
else()
	message(STATUS "windows_before_1980: no MinGW-w64 here (Debian: g++-mingw-w64-x86-64) to "
		"configure for Windows with")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
