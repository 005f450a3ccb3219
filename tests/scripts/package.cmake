# cmake -P package.cmake: packs what players get and reads the archive as
# they receive it: its name, its one folder, exactly the files that ship,
# checksums of every other file, a README for its own machines, and levels
# that are the very files under test, loading what the README promises.
# Variables: BINARY_DIR, WORK_DIR, BUILT (the tested executables), README
# (README.md, whose table names each workflow's archive), PRESET (the
# configure preset, or empty), HARNESS and HARNESS_ARGS (the harness, to
# read what the levels load), EPOCH (the SOURCE_DATE_EPOCH configure took)
# and WASM_OBJDUMP.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/archive_entries.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../facts.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/zorbel_platforms.cmake)

# What the player README of each system (its row's README,
# packaging/readme/<system>.txt) must tell its players to do there, and may
# not say; and what else an archive of that system ships.
set(says_linux "In a terminal, in this folder" "./bin/zorbel_level_"
	"sha256sum -c SHA256SUMS")
set(says_windows "in this folder" "bin\\zorbel_level_" "certutil -hashfile"
	"Get-FileHash" "chcp 65001" "CR LF" "LC_ALL=C.UTF-8 wine bin/zorbel_level_")
set(says_macos "In Terminal, in this folder" "shasum -a 256 -c SHA256SUMS"
	"xattr -d com.apple.quarantine" "No such xattr" "harmless"
	"codesign -f -s -" "Killed: 9" "xcode-select --install")
set(never_macos "code page")
# The WebAssembly levels come with the page that plays them.
set(says_wasm "open index.html" "node --no-warnings -e" "Node.js 18.17 or later"
	"wasmtime bin/zorbel_level_4.wasm" "llvm-objdump -d" "wasm-objdump -d" "wasm2wat"
	"developer tools" "zorbel.check(" "zorbel.patch(" "zorbel.code(" "Code view" "Patch"
	"Save patched file" "hex field" "Stop button" "LEB128"
	"file offset = code start + the address llvm-objdump 14 prints"
	"returns a promise" "is rejected"
	"sha256sum -c SHA256SUMS" "shasum -a 256 -c SHA256SUMS" "certutil -hashfile")
set(never_wasm "@CODE_STARTS@")
set(files_wasm index.html)

function(fail)
	string(REPLACE ";" ", " text "${ARGN}")
	message(FATAL_ERROR "${archive_name}: ${text}")
endfunction()

# The archive cpack makes of the build: archive, archive_name, stem.
function(packed_archive)
	file(REMOVE_RECURSE "${WORK_DIR}")
	zorbel_run(cpack cpack --config "${BINARY_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
	file(GLOB archive LIST_DIRECTORIES false "${WORK_DIR}/*.tar.gz" "${WORK_DIR}/*.zip")
	list(LENGTH archive count)
	if(NOT count EQUAL 1)
		message(FATAL_ERROR "cpack made ${count} archives, not one: ${archive}")
	endif()
	get_filename_component(name "${archive}" NAME)
	string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" stem "${name}")
	set(archive "${archive}" PARENT_SCOPE)
	set(archive_name "${name}" PARENT_SCOPE)
	set(stem "${stem}" PARENT_SCOPE)
endfunction()

# The name: the one README.md's table gives for this workflow, and one that
# says the platform (its row of cmake/zorbel_platforms.cmake, kind); and
# whether README.md ships it (shipping).
function(named_archive)
	file(STRINGS "${README}" rows
		REGEX "^\\| `cmake --workflow --preset [^`]+` \\| `[^`]+` \\|")
	if(NOT rows)
		message(FATAL_ERROR "no archive names found in the table of ${README}")
	endif()
	set(listed)
	set(shipping OFF)
	foreach(row IN LISTS rows)
		string(REGEX MATCH "--preset ([^`]+)` \\| `([^`]+)`" _ "${row}")
		list(APPEND listed "${CMAKE_MATCH_2}")
		if(CMAKE_MATCH_1 STREQUAL PRESET)
			set(shipping ON)
			if(NOT CMAKE_MATCH_2 STREQUAL archive_name)
				fail("README.md names the archive of workflow ${PRESET} ${CMAKE_MATCH_2}")
			endif()
		endif()
	endforeach()
	if(NOT archive_name IN_LIST listed)
		fail("not an archive that README.md names (${listed})")
	endif()
	set(kind)
	foreach(k IN LISTS ZORBEL_PLATFORMS)
		if(stem MATCHES "-${k}$")
			set(kind ${k})
		endif()
	endforeach()
	if(NOT kind)
		fail("the name does not say the system and the architecture (${ZORBEL_PLATFORMS})")
	endif()
	# The release command runs the workflow the platform's row names.
	if(shipping AND NOT ZORBEL_PLATFORM_${kind}_PRESET STREQUAL PRESET)
		fail("README.md ships it from workflow ${PRESET}, and the row of ${kind} in "
			"cmake/zorbel_platforms.cmake says PRESET ${ZORBEL_PLATFORM_${kind}_PRESET}")
	endif()
	set(kind ${kind} PARENT_SCOPE)
	set(system ${ZORBEL_PLATFORM_${kind}_README} PARENT_SCOPE)
	set(shipping ${shipping} PARENT_SCOPE)
endfunction()

# One folder named like the archive, and nothing beside it: root. In it
# exactly the levels, the README, the license, the sums and what else the
# system ships (expected, found); the levels' names (shipped).
function(unpacked_files)
	set(x "${WORK_DIR}/x")
	zorbel_unpack("${archive}" "${x}")
	file(GLOB top RELATIVE "${x}" LIST_DIRECTORIES true "${x}/*")
	if(NOT top STREQUAL stem OR NOT IS_DIRECTORY "${x}/${stem}")
		fail("holds ${top}, not one folder ${stem}")
	endif()
	set(root "${x}/${stem}")
	set(shipped)
	foreach(file IN LISTS BUILT)
		get_filename_component(name "${file}" NAME)
		list(APPEND shipped ${name})
	endforeach()
	list(TRANSFORM shipped PREPEND bin/ OUTPUT_VARIABLE in_bin)
	set(expected BUILDINFO LICENSE README.txt SHA256SUMS bin ${files_${system}} ${in_bin})
	file(GLOB_RECURSE found RELATIVE "${root}" LIST_DIRECTORIES true "${root}/*")
	list(SORT expected)
	list(SORT found)
	if(NOT found STREQUAL expected)
		fail("holds ${found}, not ${expected}")
	endif()
	list(SORT shipped)
	set(root "${root}" PARENT_SCOPE)
	set(expected "${expected}" PARENT_SCOPE)
	set(found "${found}" PARENT_SCOPE)
	set(shipped "${shipped}" PARENT_SCOPE)
endfunction()

# SHA256SUMS: every other file, once, and nothing more; each sum right.
function(check_sums)
	file(STRINGS "${root}/SHA256SUMS" lines)
	set(summed)
	foreach(line IN LISTS lines)
		if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
			fail("SHA256SUMS line not understood: ${line}")
		endif()
		set(sum ${CMAKE_MATCH_1})
		set(file ${CMAKE_MATCH_2})
		if(file IN_LIST summed)
			fail("SHA256SUMS lists ${file} twice")
		endif()
		list(APPEND summed "${file}")
		if(NOT EXISTS "${root}/${file}" OR IS_DIRECTORY "${root}/${file}")
			fail("SHA256SUMS lists ${file}, which is not in the archive")
		endif()
		file(SHA256 "${root}/${file}" actual)
		if(NOT actual STREQUAL sum)
			fail("the checksum of ${file} does not verify")
		endif()
	endforeach()
	set(unsummed ${expected})
	list(REMOVE_ITEM unsummed SHA256SUMS bin ${summed})
	if(unsummed)
		fail("SHA256SUMS leaves out ${unsummed}")
	endif()
endfunction()

# Each entry stored as a rebuild stores it, and BUILDINFO saying how to
# make one: the commit, its time, the workflow, the system and the tools,
# and no path of this build.
function(check_buildinfo)
	zorbel_expect_entries("${archive}" "${EPOCH}" bin)
	file(READ "${root}/BUILDINFO" info)
	foreach(field commit SOURCE_DATE_EPOCH workflow system compiler linker cmake
	    "packed with")
		if(NOT info MATCHES "(^|\n)${field}: ([^\n]+)\n")
			fail("BUILDINFO does not say its ${field}")
		endif()
		string(REPLACE " " "_" name "${field}")
		set(info_${name} "${CMAKE_MATCH_2}")
	endforeach()
	if(NOT info_commit MATCHES "^[0-9a-f]+(-dirty)?$")
		fail("BUILDINFO's commit is \"${info_commit}\", not a commit")
	endif()
	if(NOT info_SOURCE_DATE_EPOCH STREQUAL EPOCH)
		fail("BUILDINFO's SOURCE_DATE_EPOCH is ${info_SOURCE_DATE_EPOCH}, and "
			"configure's ${EPOCH}")
	endif()
	# Each packing tool by its name and version, not its copyright.
	set(version "[0-9][0-9.]*( \\(Debian: [^)]+\\))?")
	if(NOT info_packed_with MATCHES
	    "^(tar \\(GNU tar\\) ${version}; gzip ${version}|Zip ${version})$")
		fail("BUILDINFO's\npacked with: ${info_packed_with} does not name each packing "
			"tool and its version")
	endif()
	if(PRESET AND NOT info_workflow STREQUAL PRESET)
		fail("BUILDINFO's workflow is ${info_workflow}, not ${PRESET}")
	endif()
	cmake_path(GET CMAKE_CURRENT_FUNCTION_LIST_DIR PARENT_PATH source)
	cmake_path(GET source PARENT_PATH source)
	foreach(path IN ITEMS "${BINARY_DIR}" "${source}")
		string(FIND "${info}" "${path}" at)
		if(at GREATER_EQUAL 0)
			fail("BUILDINFO holds a path of the build: ${path}")
		endif()
	endforeach()
endfunction()

# The player README (readme) names this archive's machines and no others
# (serves).
function(read_player_readme)
	file(READ "${root}/README.txt" readme)
	if(NOT readme MATCHES "\nFor ([^\n]+(\n[^\n]+)*)\n\n")
		fail("README.txt does not say which machines it serves")
	endif()
	string(REPLACE "\n" " " serves "${CMAKE_MATCH_1}")
	foreach(k IN LISTS ZORBEL_PLATFORMS)
		set(machines "${ZORBEL_PLATFORM_${k}_SERVES}")
		string(FIND "${serves}" "${machines}" at)
		if(k STREQUAL kind AND at LESS 0)
			fail("README.txt serves \"${serves}\", not ${machines}")
		elseif(NOT k STREQUAL kind AND at GREATER_EQUAL 0)
			fail("README.txt serves ${machines} as well: \"${serves}\"")
		endif()
	endforeach()
	set(readme "${readme}" PARENT_SCOPE)
	set(serves "${serves}" PARENT_SCOPE)
endfunction()

function(expect_said)
	foreach(phrase IN LISTS ARGN)
		string(FIND "${readme}" "${phrase}" at)
		if(at LESS 0)
			fail("README.txt does not say \"${phrase}\"")
		endif()
	endforeach()
endfunction()

# What it tells the player to do there: each command once found (an
# emulated Linux's too), the checking before the running, and the note on
# UTF-8 said once.
function(check_readme_says)
	set(emulator ${ZORBEL_PLATFORM_${kind}_EMULATOR})
	if(system STREQUAL "linux" AND emulator)
		expect_said("${emulator} ./bin/zorbel_level_")
	endif()
	expect_said(${says_${system}} "BUILDINFO says which commit"
		"gpg --verify SHA256SUMS.asc SHA256SUMS" "It shows that the unpacking went right")
	# Where a player's tool sums one file, the README names the archive.
	if(NOT system STREQUAL "linux")
		expect_said("${archive_name}")
	endif()
	foreach(phrase IN LISTS never_${system})
		string(FIND "${readme}" "${phrase}" at)
		if(at GREATER_EQUAL 0)
			fail("README.txt says \"${phrase}\", which is not its machines' word")
		endif()
	endforeach()
	string(FIND "${readme}" "Checking the files" checking)
	string(FIND "${readme}" "Running a level" running)
	if(checking LESS 0 OR running LESS 0 OR running LESS checking)
		fail("README.txt does not tell to check the sums before running a level")
	endif()
	string(REGEX MATCHALL "[Mm]essages are UTF-8" notes "${readme}")
	list(LENGTH notes notes)
	if(NOT notes EQUAL 1)
		fail("README.txt says ${notes} times that the messages are UTF-8, not once")
	endif()
endfunction()

# The levels it lists are the ones in bin/, and its examples name none but
# those.
function(check_readme_levels)
	if(NOT readme MATCHES "in bin/:\n\n(([ ]+[^\n]+\n)+)\n")
		fail("README.txt does not list its levels after \"in bin/:\"")
	endif()
	string(REGEX REPLACE "[ ]+([^\n]+)\n" "\\1;" listed "${CMAKE_MATCH_1}")
	list(REMOVE_ITEM listed "")
	list(SORT listed)
	if(NOT listed STREQUAL shipped)
		fail("README.txt lists the levels ${listed}, but bin/ holds ${shipped}")
	endif()
	list(TRANSFORM shipped REPLACE "\\.(exe|wasm)$" "" OUTPUT_VARIABLE programs)
	string(REGEX MATCHALL "zorbel_[a-z0-9_]+" named "${readme}")
	list(REMOVE_DUPLICATES named)
	foreach(level IN LISTS named)
		if(NOT level IN_LIST programs)
			fail("README.txt names ${level}, which bin/ does not hold (${shipped})")
		endif()
	endforeach()
endfunction()

# What each level loads, each slice of it, read by the harness's own
# readers (its Imports suite) and held to its platform's row: the rule
# every level's binary tests hold the built files to. It is promised for
# the archives of the workflows that README.md's table ships; a development
# build packs the same layout from levels built otherwise. A static Linux
# level loads nothing, and its README says so.
function(check_loads)
	if(NOT shipping)
		message(STATUS "${PRESET}: not a workflow that README.md ships, so what "
			"its levels load is not held to the promise of ${kind}")
		return()
	endif()
	# A universal file is read slice by slice; any other is one.
	set(machines)
	if(ZORBEL_PLATFORM_${kind}_FORMAT STREQUAL "Mach-O")
		set(machines ${ZORBEL_PLATFORM_${kind}_MACHINES})
	endif()
	zorbel_harness_options(slices ${machines})
	foreach(name IN LISTS shipped)
		foreach(slice IN LISTS slices)
			zorbel_harness_option(arch ${slice})
			execute_process(COMMAND ${HARNESS} --suites=imports "--exe=${root}/bin/${name}"
				${HARNESS_ARGS} ${arch}
				OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
			if(NOT rc EQUAL 0 OR NOT out MATCHES "\\[  PASSED  \\] 1 test")
				fail("bin/${name} (${slice}) loads what ${kind}'s levels may not, or "
					"could not be read (${rc}):\n${out}")
			endif()
		endforeach()
	endforeach()
	if(system STREQUAL "linux")
		expect_said("The programs are static")
	endif()
endfunction()

# The page plays the levels written into it: they are the files in bin/,
# and so the files under test.
function(check_page)
	file(READ "${root}/index.html" page)
	string(REGEX MATCHALL "\n\t\"[^\"]+\": \"[0-9a-f]*\"," embedded "${page}")
	set(written)
	foreach(entry IN LISTS embedded)
		string(REGEX MATCH "\"([^\"]+)\": \"([0-9a-f]*)\"" _ "${entry}")
		list(APPEND written ${CMAKE_MATCH_1}.wasm)
		file(READ "${root}/bin/${CMAKE_MATCH_1}.wasm" hex HEX)
		if(NOT hex STREQUAL CMAKE_MATCH_2)
			fail("index.html plays another ${CMAKE_MATCH_1} than bin/ holds")
		endif()
	endforeach()
	list(SORT written)
	if(NOT written STREQUAL shipped)
		fail("index.html plays \"${written}\", not the levels \"${shipped}\"")
	endif()
endfunction()

# Each module's code section start, as the README gives it for llvm-objdump
# 14's addresses, is where wasm-objdump finds it; and the README's Node
# command, as a player types it in the folder, runs a level.
function(check_wasm_readme)
	foreach(name IN LISTS shipped)
		execute_process(COMMAND ${WASM_OBJDUMP} -h "${root}/bin/${name}"
			OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
		if(NOT headers MATCHES "\n +Code start=0x0*([0-9a-f]+) ")
			fail("wasm-objdump -h gives no code section start for bin/${name}")
		endif()
		set(start "0x${CMAKE_MATCH_1}")
		string(FIND "${readme}" "\n  bin/${name}  ${start}\n" at)
		if(at LESS 0)
			fail("README.txt does not give bin/${name}'s code section start, ${start}")
		endif()
	endforeach()
	if(NOT readme MATCHES "\n  (node [^\n]+)\n")
		fail("README.txt gives no Node command")
	endif()
	execute_process(COMMAND sh -c "${CMAKE_MATCH_1}" WORKING_DIRECTORY "${root}"
		OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
	if(NOT out STREQUAL "${ZORBEL_FAILURE_MESSAGE}status 1\n" OR NOT err STREQUAL "")
		fail("README.txt's Node command printed \"${out}\" and \"${err}\" (${rc})")
	endif()
endfunction()

packed_archive()
named_archive()
unpacked_files()
check_sums()
check_buildinfo()
read_player_readme()
check_readme_says()
check_readme_levels()
check_loads()
if(system STREQUAL "wasm")
	check_page()
	check_wasm_readme()
endif()
zorbel_expect_same("${root}/bin" ${BUILT})
message(STATUS "${archive_name}: ${found}; serves ${serves}")
file(REMOVE_RECURSE "${WORK_DIR}")
