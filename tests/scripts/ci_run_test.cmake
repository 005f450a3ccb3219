# cmake -P ci_run_test.cmake: .ci/run on a fresh system, played by stubs:
# nothing on PATH but apt-get, dpkg, cmake, gpg, gpgconf and git that
# record what they are asked and do nothing (git clone makes the folder it
# is given; cmake runs the platform rows' script), a clang++ that fails, as one that is not there, and the few
# tools the script itself runs; and no file where it probes for one.  It must ask apt-get for every
# package README.md names for what it runs: the install block's, and those
# of each workflow it runs ("- `<workflow>` (Debian: `<package>`, ...)").
# And a failing workflow must fail it, and run nothing after.  The
# release command's line stands for the workflows it runs: the PRESET of
# each platform of cmake/zorbel_platforms.cmake.
# Variables: SOURCE_DIR, WORK_DIR.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/zorbel_platforms.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(bin "${WORK_DIR}/bin")
set(log "${WORK_DIR}/log")
file(MAKE_DIRECTORY "${bin}" "${WORK_DIR}/empty root")
foreach(tool apt-get dpkg cmake gpg gpgconf)
	file(WRITE "${bin}/${tool}" "#!/bin/sh\necho \"${tool} $*\" >>'${log}'\n"
		"[ \"${tool} $*\" != \"cmake --workflow --preset $ZORBEL_FAIL_AT\" ]\n")
endforeach()
# But cmake runs the platform rows' script itself, which says what .ci/run
# installs for each row.
file(WRITE "${bin}/cmake" "#!/bin/sh\n"
	"[ \"$*\" = \"-P cmake/zorbel_platforms.cmake\" ] && exec '${CMAKE_COMMAND}' \"$@\"\n"
	"echo \"cmake $*\" >>'${log}'\n"
	"[ \"cmake $*\" != \"cmake --workflow --preset $ZORBEL_FAIL_AT\" ]\n")
file(WRITE "${bin}/clang++" "#!/bin/sh\nexit 1\n")
# git clone, of the commit into a folder of its own: the folder, with the
# folder of the page's tests that a clone of this source has.
file(WRITE "${bin}/git" "#!/bin/sh\necho \"git $*\" >>'${log}'\n"
	"for last; do :; done\nmkdir -p \"$last/tests/wasm\"\n")
foreach(tool apt-get dpkg cmake gpg gpgconf clang++ git)
	file(CHMOD "${bin}/${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
# What the script itself runs beside its shell's builtins.
foreach(tool cp dirname grep mkdir mktemp rm)
	find_program(real_${tool} ${tool} REQUIRED NO_CACHE)
	file(CREATE_LINK "${real_${tool}}" "${bin}/${tool}" SYMBOLIC)
endforeach()
find_program(bash bash REQUIRED NO_CACHE)

function(ci_run fail_at out_rc out_log)
	file(REMOVE "${log}")
	execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CI PATH=${bin}
		"ZORBEL_CI_ROOT=${WORK_DIR}/empty root" ZORBEL_FAIL_AT=${fail_at}
		${bash} "${SOURCE_DIR}/.ci/run"
		OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
	set(said "")
	if(EXISTS "${log}")
		file(READ "${log}" said)
	endif()
	set(${out_rc} "${rc}" PARENT_SCOPE)
	set(${out_log} "${said}" PARENT_SCOPE)
endfunction()

# README's promises: the install block's packages, and each workflow's.
file(READ "${SOURCE_DIR}/README.md" readme)
if(NOT readme MATCHES "\napt-get update\napt-get install -y --no-install-recommends ([^\n]+)\n")
	message(FATAL_ERROR "README.md has no install block of apt-get update and "
		"apt-get install -y --no-install-recommends")
endif()
string(REPLACE " " ";" promised "${CMAKE_MATCH_1}")
file(STRINGS "${SOURCE_DIR}/.ci/run" lines REGEX "^cmake ")
set(runs)
set(direct)
set(release_command OFF)
foreach(line IN LISTS lines)
	if(line MATCHES "^cmake --workflow --preset (.+)$")
		list(APPEND runs ${CMAKE_MATCH_1})
		list(APPEND direct ${CMAKE_MATCH_1})
	elseif(line MATCHES "-P packaging/release\\.cmake$")
		set(release_command ON)
		foreach(p IN LISTS ZORBEL_PLATFORMS)
			list(APPEND runs ${ZORBEL_PLATFORM_${p}_PRESET})
		endforeach()
	endif()
endforeach()
# And the block that installs every shipping workflow's at once.
if(NOT readme MATCHES "\ndpkg --add-architecture arm64\napt-get update\napt-get install -y --no-install-recommends ([^\n]+)\nnpm ci --prefix tests/wasm\n")
	message(FATAL_ERROR "README.md has no install block of every shipping workflow's "
		"packages (dpkg --add-architecture arm64, apt-get update, apt-get install -y "
		"--no-install-recommends ..., npm ci --prefix tests/wasm)")
endif()
string(REPLACE " " ";" shipping_block "${CMAKE_MATCH_1}")
set(shipping gnupg)
foreach(p IN LISTS ZORBEL_PLATFORMS)
	list(APPEND shipping_presets ${ZORBEL_PLATFORM_${p}_PRESET})
endforeach()
string(REGEX MATCHALL "\n- `[a-z0-9-]+` \\(Debian: [^)]*\\)" bullets "${readme}")
set(named)
foreach(bullet IN LISTS bullets)
	string(REGEX MATCH "`([a-z0-9-]+)` \\(Debian: ([^)]*)\\)" _ "${bullet}")
	set(workflow ${CMAKE_MATCH_1})
	list(APPEND named ${workflow})
	string(REGEX MATCHALL "`[^`]+`" packages "${CMAKE_MATCH_2}")
	list(TRANSFORM packages REPLACE "`" "")
	if(workflow IN_LIST shipping_presets)
		list(APPEND shipping ${packages})
	endif()
	if(workflow IN_LIST runs)
		list(APPEND promised ${packages})
	endif()
endforeach()
foreach(package IN LISTS shipping)
	if(NOT package IN_LIST shipping_block)
		message(FATAL_ERROR "README.md's install block of every shipping workflow lacks "
			"${package}, which a shipping workflow's bullet names (or the release "
			"command's gpg)")
	endif()
endforeach()
# Each row's cross compiler and emulator are the block's too.
foreach(p IN LISTS ZORBEL_PLATFORMS)
	foreach(package ${ZORBEL_PLATFORM_${p}_PACKAGE} ${ZORBEL_PLATFORM_${p}_EMULATOR_PACKAGE})
		if(NOT package IN_LIST shipping_block)
			message(FATAL_ERROR "README.md's install block of every shipping workflow "
				"lacks ${package}, which the row ${p} of cmake/zorbel_platforms.cmake names")
		endif()
	endforeach()
endforeach()
list(APPEND promised ${shipping_block})
foreach(workflow IN LISTS runs)
	if(NOT workflow MATCHES "^(release|dev)$" AND NOT workflow IN_LIST named)
		message(FATAL_ERROR "README.md names no packages for the workflow "
			"${workflow}, which .ci/run runs: add \"- `${workflow}` (Debian: ...)\"")
	endif()
endforeach()
list(REMOVE_DUPLICATES promised)
# But what this test puts on PATH itself (cmake; clang++, as clang's; gpg,
# as gnupg's), and what a clone to run .ci/run in has already (git,
# ca-certificates).
list(REMOVE_ITEM promised cmake clang gnupg git ca-certificates)

ci_run("" rc said)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR ".ci/run failed (${rc}) with every workflow passing:\n${said}")
endif()
string(REGEX MATCHALL "apt-get install [^\n]*" installs "${said}")
# Each install takes what it is asked, and no recommended package more.
foreach(line IN LISTS installs)
	if(NOT line MATCHES " --no-install-recommends ")
		message(FATAL_ERROR ".ci/run installs with recommends: ${line}")
	endif()
endforeach()
string(REPLACE " " ";" installed "${installs}")
# A package of another architecture needs that architecture added first.
string(REGEX MATCHALL "[a-z0-9.+-]+:([a-z0-9]+)" foreign "${installs}")
foreach(package IN LISTS foreign)
	string(REGEX REPLACE "^.*:" "" arch "${package}")
	string(FIND "${said}" "dpkg --add-architecture ${arch}\n" added)
	string(FIND "${said}" "${package}" asked)
	if(added LESS 0 OR added GREATER asked)
		message(FATAL_ERROR ".ci/run installs ${package} without dpkg --add-architecture "
			"${arch} before it:\n${said}")
	endif()
endforeach()
foreach(package IN LISTS promised)
	if(NOT package IN_LIST installed)
		message(FATAL_ERROR ".ci/run does not install ${package} on a system "
			"without it, which README.md names for what it runs:\n${said}")
	endif()
endforeach()
string(REGEX MATCHALL "cmake --workflow --preset [^\n]*" ran "${said}")
list(LENGTH ran count)
list(LENGTH direct want)
if(NOT count EQUAL want)
	message(FATAL_ERROR ".ci/run ran ${count} of its ${want} workflows:\n${said}")
endif()
if(release_command AND NOT said MATCHES "\ncmake [^\n]*-P packaging/release\\.cmake\n")
	message(FATAL_ERROR ".ci/run did not run its release command:\n${said}")
endif()
list(LENGTH runs want)
list(LENGTH promised n)
message(STATUS "on a fresh system .ci/run installs all ${n} packages README.md "
	"names for its ${want} workflows, and runs them")

# The second workflow fails: CI fails, and runs no more.
list(GET direct 1 second)
list(GET direct 2 third)
ci_run(${second} rc said)
if(rc EQUAL 0)
	message(FATAL_ERROR ".ci/run passed with workflow ${second} failing:\n${said}")
endif()
if(said MATCHES "--preset ${third}\n")
	message(FATAL_ERROR ".ci/run went on to ${third} after ${second} failed:\n${said}")
endif()
message(STATUS "a failing ${second} fails .ci/run (${rc}), and nothing after it runs")
file(REMOVE_RECURSE "${WORK_DIR}")
