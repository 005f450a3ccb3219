# What a rebuild of an archive needs to know, fixed at configure: the
# commit, the time every entry of the archive carries (SOURCE_DATE_EPOCH),
# and the system and tools that made it.  BUILDINFO says all of it, in the
# archive; the packing step reads the time from ZORBEL_SOURCE_DATE_EPOCH,
# and the tests the commit from ZORBEL_BUILD_COMMIT.
#
# The commit and its time come from the source's own git history.  A
# caller's SOURCE_DATE_EPOCH (in the environment) and -DZORBEL_COMMIT win.
# A source without history of its own (a source archive, `git archive`)
# builds and tests all the same, but cannot pack an archive that names its
# commit and time without both: configure says so once, BUILDINFO says
# "none", and the packing step stops (ZORBEL_UNPACKABLE says why).

# Git's answer for the source's own checkout only: a copy of the source
# inside another checkout (as the tests make) must not take that one's.
function(zorbel_git out)
	execute_process(COMMAND git rev-parse --show-toplevel
		WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
		OUTPUT_VARIABLE top RESULT_VARIABLE rc
		OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
	set(${out} "" PARENT_SCOPE)
	if(NOT rc EQUAL 0)
		return()
	endif()
	file(REAL_PATH "${top}" top)
	file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
	if(NOT top STREQUAL source)
		return()
	endif()
	execute_process(COMMAND git ${ARGN} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
		OUTPUT_VARIABLE answer RESULT_VARIABLE rc
		OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
	if(rc EQUAL 0)
		set(${out} "${answer}" PARENT_SCOPE)
	endif()
endfunction()

string(CONCAT no_history "${PROJECT_SOURCE_DIR} has no git history of its own: it "
	"builds and tests, but cannot pack an archive, which names the commit it "
	"is built from and gives every entry that commit's time. To pack, "
	"configure with -DZORBEL_COMMIT=<the commit this source is> and "
	"SOURCE_DATE_EPOCH=<its time, in seconds since 1970> in the environment")
set(ZORBEL_UNPACKABLE "")
if(ZORBEL_COMMIT)
	set(commit ${ZORBEL_COMMIT})
else()
	zorbel_git(commit rev-parse HEAD)
	if(NOT commit MATCHES "^[0-9a-f]+$")
		set(ZORBEL_UNPACKABLE "${no_history}")
		set(commit none)
	endif()
	# Files changed and not committed make another source than the commit.
	zorbel_git(changed status --porcelain --untracked-files=no)
	if(changed)
		string(APPEND commit "-dirty")
	endif()
	# A new commit, or another one checked out, configures again.
	zorbel_git(git_dir rev-parse --absolute-git-dir)
	if(EXISTS "${git_dir}/logs/HEAD")
		set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
			"${git_dir}/logs/HEAD")
	endif()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
	set(ZORBEL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
	set(from "the environment's SOURCE_DATE_EPOCH")
elseif(ZORBEL_COMMIT OR ZORBEL_UNPACKABLE)
	set(ZORBEL_UNPACKABLE "${no_history}")
	set(ZORBEL_SOURCE_DATE_EPOCH none)
else()
	# The committer's time, which a rebase or an amend moves: the time the
	# commit came to be, not the time its change was first written.
	zorbel_git(ZORBEL_SOURCE_DATE_EPOCH log -1 --format=%ct)
	set(from "the commit's time")
endif()
if(ZORBEL_UNPACKABLE)
	message(STATUS "${ZORBEL_UNPACKABLE}")
elseif(NOT ZORBEL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
	message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${ZORBEL_SOURCE_DATE_EPOCH}\" "
		"(${from}), not a whole number of seconds since 1970: set it to one "
		"(git log -1 --format=%ct gives the commit's), or unset it to take "
		"the commit's time")
endif()
# A zip entry's time is a DOS date, from 1980 on.
if(WIN32 AND NOT ZORBEL_UNPACKABLE AND ZORBEL_SOURCE_DATE_EPOCH LESS 315532800)
	message(FATAL_ERROR "SOURCE_DATE_EPOCH is ${ZORBEL_SOURCE_DATE_EPOCH}, "
		"before 1980, which a zip archive cannot hold: set a later one")
endif()

# "<its own first --version line> (Debian: <package> <version>)"; zip's
# first line is its copyright, and "Zip <version>" stands for it.
function(zorbel_tool_version out tool)
	execute_process(COMMAND ${tool} --version OUTPUT_VARIABLE said
		ERROR_VARIABLE said RESULT_VARIABLE rc)
	if(said MATCHES "\nThis is (Zip [0-9][^ ]*)")
		set(said "${CMAKE_MATCH_1}")
	endif()
	string(REGEX MATCH "^[^\n]*" said "${said}")
	set(version "${said}")
	file(REAL_PATH "${tool}" real)
	# Before the /usr merge reached dpkg's records (Debian 12), a file in
	# /usr/bin may be recorded as installed in /bin.
	string(REGEX REPLACE "^/usr(/s?bin/)" "\\1" unmerged "${real}")
	foreach(path IN ITEMS "${real}" "${tool}" "${unmerged}")
		execute_process(COMMAND dpkg-query -S "${path}" OUTPUT_VARIABLE owner
			RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
		if(rc EQUAL 0 AND owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
			set(package ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
			execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
				OUTPUT_VARIABLE debian OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
			string(APPEND version " (Debian: ${package} ${debian})")
			break()
		endif()
	endforeach()
	set(${out} "${version}" PARENT_SCOPE)
endfunction()

# The linker is the one the compiler runs: lld's for the macOS and wasm
# builds, the one gcc or clang names otherwise.
if(ZORBEL_LD64)
	set(linker ${ZORBEL_LD64})
elseif(ZORBEL_WASM_LD)
	set(linker ${ZORBEL_WASM_LD})
else()
	execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=ld
		OUTPUT_VARIABLE linker OUTPUT_STRIP_TRAILING_WHITESPACE)
	if(NOT IS_ABSOLUTE "${linker}")
		find_program(linker_path ${linker} NO_CACHE)
		set(linker ${linker_path})
	endif()
endif()
zorbel_tool_version(compiler_version ${CMAKE_CXX_COMPILER})
zorbel_tool_version(linker_version ${linker})
zorbel_tool_version(cmake_version ${CMAKE_COMMAND})
set(packers ${ZORBEL_TAR} ${ZORBEL_GZIP})
if(WIN32)
	set(packers ${ZORBEL_ZIP})
endif()
set(packer_versions)
foreach(packer IN LISTS packers)
	zorbel_tool_version(v ${packer})
	list(APPEND packer_versions "${v}")
endforeach()
list(JOIN packer_versions "; " packer_versions)

set(system "not Debian")
if(EXISTS /etc/os-release)
	file(STRINGS /etc/os-release pretty REGEX "^PRETTY_NAME=")
	string(REGEX REPLACE "^PRETTY_NAME=\"?([^\"]*)\"?$" "\\1" system "${pretty}")
endif()
if(EXISTS /etc/debian_version)
	file(STRINGS /etc/debian_version point LIMIT_COUNT 1)
	string(APPEND system ", ${point}")
endif()

set(ZORBEL_BUILD_COMMIT ${commit})
set(ZORBEL_BUILD_SYSTEM "${system}")
set(workflow "${ZORBEL_PRESET}")
if(NOT workflow)
	set(workflow "none: configured without a preset")
endif()
set(ZORBEL_BUILDINFO "\
commit: ${commit}
SOURCE_DATE_EPOCH: ${ZORBEL_SOURCE_DATE_EPOCH}
workflow: ${workflow}
system: ${system}
compiler: ${compiler_version}
linker: ${linker_version}
cmake: ${cmake_version}
packed with: ${packer_versions}
")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/BUILDINFO "${ZORBEL_BUILDINFO}")
