# What ships: rebuilt elsewhere to the same bytes, and packed as tested.
set(built)
foreach(level IN LISTS ZORBEL_LEVELS)
	list(APPEND built $<TARGET_FILE:${level}>)
endforeach()
set(toolchain -G ${CMAKE_GENERATOR} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
	-DZORBEL_STATIC=${ZORBEL_STATIC})
if(CMAKE_TOOLCHAIN_FILE)
	list(APPEND toolchain -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
set(settings ${toolchain} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
	"-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}" -DZORBEL_PRESET=${ZORBEL_PRESET})
string(REPLACE ";" "\\;" toolchain "${toolchain}")
string(REPLACE ";" "\\;" settings "${settings}")
string(REPLACE ";" "\\;" built "${built}")
string(REPLACE ";" "\\;" levels "${ZORBEL_LEVELS}")
# Each test that builds the levels again claims as many of ctest's job
# slots as its build runs jobs, so that side by side they do not crowd the
# machine; each builds in a folder of its own.
set(rebuild_jobs 2)
add_test(NAME levels.reproducible COMMAND ${CMAKE_COMMAND}
	-DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${PROJECT_BINARY_DIR}
	-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/rebuild -DJOBS=${rebuild_jobs}
	-DBUILT=${built} -DARGS=${settings}
	-DEPOCH=${ZORBEL_SOURCE_DATE_EPOCH} -DCOMMIT=${ZORBEL_BUILD_COMMIT}
	-P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/rebuild.cmake)
set_tests_properties(levels.reproducible PROPERTIES PROCESSORS ${rebuild_jobs})
set(harness_args --objdump=${ZORBEL_OBJDUMP} ${ZORBEL_TEST_ARGS})
string(REPLACE ";" "\\;" harness_args "${harness_args}")
string(REPLACE ";" "\\;" slices "${ZORBEL_MACOS_SLICES}")
foreach(type Release RelWithDebInfo MinSizeRel)
	add_test(NAME levels.optimisation_ignored.${type} COMMAND ${CMAKE_COMMAND}
		-DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSLICES=${slices}
		-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/flags/${type} -DJOBS=${rebuild_jobs}
		-DHARNESS=${level_test} -DHARNESS_ARGS=${harness_args}
		-DARGS=${toolchain} -DTYPE=${type} -DLEVELS=${levels}
		-DSUFFIX=${CMAKE_EXECUTABLE_SUFFIX}
		-P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/flags.cmake)
	set_tests_properties(levels.optimisation_ignored.${type} PROPERTIES
		PROCESSORS ${rebuild_jobs})
endforeach()
# Each level's declared value, level=hex, for the tests that give it.
set(values)
foreach(level IN LISTS ZORBEL_LEVELS)
	get_property(hex GLOBAL PROPERTY ZORBEL_VALUE_HEX_${level})
	list(APPEND values ${level}=${hex})
endforeach()
string(REPLACE ";" "\\;" values "${values}")
# Where an archive's commit and time come from, and what stops configure,
# and what a broken declaration of a level says: the same on every build,
# so tested on this machine's own.
# zorbel_script_test(<name> <script> [<-Dvariable=value>...]): a test of
# tests/scripts/<script> run with cmake -P, told the source, the generator
# and a work folder of its own (<name>, its dots as _) besides the values
# given.
function(zorbel_script_test name script)
	string(REPLACE "." "_" work "${name}")
	add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
		-DGENERATOR=${CMAKE_GENERATOR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${work}
		${ARGN} -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/${script})
endfunction()
if(NOT CMAKE_CROSSCOMPILING)
	zorbel_script_test(levels.declarations declarations_test.cmake)
	# SOLUTIONS.md gives each level's declared value.
	zorbel_script_test(docs.solutions_values solutions_values.cmake
		-DSOLUTIONS=${PROJECT_SOURCE_DIR}/docs/SOLUTIONS.md -DLEVELS=${values})
	# CI runs what ships, and a missing cross tool is told as it is.
	zorbel_script_test(ci.workflows ci_workflows.cmake)
	zorbel_script_test(ci.run ci_run_test.cmake)
	zorbel_script_test(toolchain.error toolchain_error_test.cmake)
	zorbel_script_test(platforms.unknown unknown_platform_test.cmake)
	zorbel_script_test(toolchain.llvm_tool llvm_tool_test.cmake)
	zorbel_script_test(release.stops release_test.cmake
		-DROWS=first_workflow_fails,dirty,solve_check_fails)
	zorbel_script_test(levels.pack pack_test.cmake)
	zorbel_script_test(levels.source_date_epoch source_date_epoch.cmake)
endif()

# The README's check of an archive against a rebuild, on a fresh clone,
# for the workflows that pack what players get.
file(READ ${PROJECT_SOURCE_DIR}/CMakePresets.json presets)
string(JSON packing LENGTH "${presets}" packagePresets)
set(packs OFF)
foreach(i RANGE 1 ${packing})
	math(EXPR i "${i} - 1")
	string(JSON name GET "${presets}" packagePresets ${i} name)
	if(name STREQUAL ZORBEL_PRESET)
		set(packs ON)
	endif()
endforeach()
if(packs AND ZORBEL_BUILD_COMMIT MATCHES "-dirty$")
	message(${severity} "levels.rebuilt_from_clone will be reported skipped: "
		"the source has changes not committed, and a clone of its commit is "
		"other source")
endif()
if(packs AND NOT ZORBEL_UNPACKABLE)
	add_test(NAME levels.rebuilt_from_clone COMMAND ${CMAKE_COMMAND}
		-DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${PROJECT_BINARY_DIR}
		-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/clone -DJOBS=${rebuild_jobs}
		-DREADME=${PROJECT_SOURCE_DIR}/README.md
		-P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/rebuild_from_clone.cmake)
	set_tests_properties(levels.rebuilt_from_clone PROPERTIES
		PROCESSORS ${rebuild_jobs} SKIP_REGULAR_EXPRESSION "skipped:")
endif()
# A test that runs on Python 3, reported skipped where there is none: the
# solutions table is read and written by packaging/kit/solutions.py, and the
# kit's solve check is Python too.
find_program(ZORBEL_PYTHON3 python3)
function(zorbel_python_test name)
	# Parsed so, an argument's own semicolons stay in it.
	cmake_parse_arguments(PARSE_ARGV 1 test "" "" "")
	if(ZORBEL_PYTHON3)
		add_test(NAME ${name} COMMAND ${test_UNPARSED_ARGUMENTS})
	else()
		add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: no python3")
		set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
	endif()
endfunction()

# What packaging/kit/solutions.py is told of this build: what its solve
# tests patched, the levels that ship and their files, and what the
# document calls each build, in the order its tables give them (each
# slice of each row of cmake/zorbel_platforms.cmake).
function(zorbel_solutions_arguments out)
	set(args ${PROJECT_SOURCE_DIR}/packaging/kit/solutions.py
		--found=${CMAKE_CURRENT_BINARY_DIR}/found --preset=${ZORBEL_PRESET})
	foreach(level IN LISTS ZORBEL_LEVELS)
		list(APPEND args --file=${level}=$<TARGET_FILE:${level}>)
	endforeach()
	list(LENGTH ZORBEL_LEVELS shipped)
	list(APPEND args --shipped=${shipped})
	foreach(p IN LISTS ZORBEL_PLATFORMS)
		set(row ZORBEL_PLATFORM_${p})
		foreach(machine label IN ZIP_LISTS ${row}_MACHINES ${row}_LABELS)
			list(APPEND args "--build=${${row}_FORMAT}_${machine}=${label}")
		endforeach()
	endforeach()
	set(${out} ${args} PARENT_SCOPE)
endfunction()

# docs/SOLUTIONS.md's rows of this build, written from what its solve tests
# patch (the target solutions, after the workflow has run), and held to
# them and to the files that ship (docs.solutions_offsets); on another
# release than the document's, the rows' patterns, which are to hold there
# too, are held to this build's files.
function(zorbel_solutions_tests)
	file(READ ${PROJECT_SOURCE_DIR}/docs/SOLUTIONS.md solutions)
	if(NOT solutions MATCHES "built on `([^`]+)`")
		message(FATAL_ERROR "docs/SOLUTIONS.md does not say where the files whose "
			"offsets it gives are built (\"built on `<system>`\")")
	endif()
	string(REGEX REPLACE ", [0-9.]+$" "" here "${ZORBEL_BUILD_SYSTEM}")
	zorbel_solutions_arguments(args)
	set(document --solutions=${PROJECT_SOURCE_DIR}/docs/SOLUTIONS.md "--system=${here}")
	if(ZORBEL_PYTHON3)
		add_custom_target(solutions COMMAND ${ZORBEL_PYTHON3} ${args} write ${document}
			COMMENT "docs/SOLUTIONS.md: this build's rows, from what its solve tests patched"
			VERBATIM)
	else()
		add_custom_target(solutions COMMAND ${CMAKE_COMMAND} -E echo
			"docs/SOLUTIONS.md is written by Python 3, which is not here (Debian: python3)"
			COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
	endif()
	zorbel_python_test(docs.solutions_offsets ${ZORBEL_PYTHON3} ${args} check ${document})
	set_tests_properties(docs.solutions_offsets PROPERTIES FIXTURES_REQUIRED found)
	# What writes and checks the rows, on copies broken on purpose: the
	# same script on every build, so tested on this machine's own.
	if(NOT CMAKE_CROSSCOMPILING)
		string(REPLACE ";" "\\;" args "${args}")
		zorbel_python_test(docs.solutions_script ${CMAKE_COMMAND}
			-DPYTHON=${ZORBEL_PYTHON3} -DARGS=${args}
			-DSOLUTIONS=${PROJECT_SOURCE_DIR}/docs/SOLUTIONS.md "-DSYSTEM=${here}"
			-DPRESET=${ZORBEL_PRESET} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/solutions_test
			-P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/solutions_test.cmake)
		set_tests_properties(docs.solutions_script PROPERTIES FIXTURES_REQUIRED found)
	endif()
endfunction()

# The head of the authors' kit's page of this archive: its lines of what
# its solve check needs to make and run each patch.
function(zorbel_kit_head file)
	set(row ZORBEL_PLATFORM_${platform})
	string(HEX "${ZORBEL_SUCCESS_MESSAGE}" success_hex)
	string(HEX "${ZORBEL_FAILURE_MESSAGE}" failure_hex)
	set(kit_archive ${ZORBEL_ARCHIVE_STEM}.${CPACK_ZORBEL_FORMAT})
	file(WRITE ${file} "\
# `${kit_archive}`: its solutions (spoilers: for challenge authors only)

Not for players. The rows below patch exactly the files of this archive,
as its build's solve tests patched them; `solve_check.py` beside this page
makes each patch on a copy and runs it.

- archive: `${kit_archive}`
- built on: `${ZORBEL_BUILD_SYSTEM}`
- commit: `${ZORBEL_BUILD_COMMIT}`
- system: `${${row}_SYSTEM}`
- processor: `${${row}_PROCESSOR}`
- run with: `${ZORBEL_KIT_RUN_WITH}`
- line ends: `${ZORBEL_KIT_LINE_ENDS}`
- success message: `${success_hex}`
- failure message: `${failure_hex}`
")
endfunction()

# The authors' kit's page of this archive (kit.page): this build's rows
# alone, whatever release built it, written by the workflow's tests from
# what its solve tests patched, which the release command gathers with the
# archive. Then the kit's solve check on this build's archive, run as the
# platform's levels run here: it solves every level, and it fails, naming
# the archive, the level and the patch, on an archive with a byte changed
# at a patch point and on one whose level has another value.
function(zorbel_kit_tests)
	set(head ${CMAKE_CURRENT_BINARY_DIR}/kit_head.md)
	set(page ${PROJECT_BINARY_DIR}/kit/${ZORBEL_ARCHIVE_STEM}.md)
	zorbel_kit_head(${head})
	zorbel_solutions_arguments(args)
	get_property(any GLOBAL PROPERTY ZORBEL_ANY_CANDIDATE)
	list(TRANSFORM any PREPEND --any=)
	set(values)
	foreach(level IN LISTS ZORBEL_LEVELS)
		get_property(hex GLOBAL PROPERTY ZORBEL_VALUE_HEX_${level})
		list(APPEND values --value=${level}=${hex})
	endforeach()
	zorbel_python_test(kit.page ${ZORBEL_PYTHON3} ${args} kit --head=${head} ${values}
		${any} --out=${page})
	set_tests_properties(kit.page PROPERTIES FIXTURES_REQUIRED found FIXTURES_SETUP kit)
	# Of the levels it ships: the fixtures' have no page.
	set(revalued)
	foreach(entry IN LISTS ZORBEL_REVALUED)
		string(REGEX MATCH "^[^=]+" level "${entry}")
		if(level IN_LIST ZORBEL_LEVELS)
			list(APPEND revalued "${entry}")
		endif()
	endforeach()
	string(REPLACE ";" "\\;" revalued "${revalued}")
	zorbel_python_test(kit.solve_check ${CMAKE_COMMAND}
		-DBINARY_DIR=${PROJECT_BINARY_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/kit
		-DPAGE=${page} -DPYTHON=${ZORBEL_PYTHON3}
		-DCHECK=${PROJECT_SOURCE_DIR}/packaging/kit/solve_check.py
		-DREVALUED=${revalued}
		-P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/kit_test.cmake)
	set_tests_properties(kit.solve_check PROPERTIES FIXTURES_REQUIRED kit)
	if(ZORBEL_TEST_ENVIRONMENT)
		set_tests_properties(kit.solve_check PROPERTIES
			ENVIRONMENT "${ZORBEL_TEST_ENVIRONMENT}")
		set_property(TEST kit.solve_check APPEND PROPERTY
			FIXTURES_REQUIRED ${ZORBEL_TEST_FIXTURES})
	endif()
endfunction()

# The same scripts on every build, so tested on this machine's own: the
# kit's solve check on archives and release folders made to break it, each
# a row, and the release command on a fake release, signed with a key of
# the test's own.
function(zorbel_kit_script_tests)
	zorbel_python_test(kit.hostile ${ZORBEL_PYTHON3}
		${CMAKE_CURRENT_SOURCE_DIR}/kit/solve_check_test.py
		${PROJECT_SOURCE_DIR}/packaging/kit/solve_check.py)
	find_program(ZORBEL_GPG gpg)
	if(NOT ZORBEL_GPG)
		message(${severity} "release.made will be reported skipped: the release "
			"is signed with gpg (Debian: gnupg)")
		add_test(NAME release.made COMMAND ${CMAKE_COMMAND} -E echo "skipped: no gpg")
		set_tests_properties(release.made PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
	else()
		zorbel_python_test(release.made ${CMAKE_COMMAND}
			-DSOURCE_DIR=${PROJECT_SOURCE_DIR}
			-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/release_made
			-DROWS=made -DGPG=${ZORBEL_GPG}
			-P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/release_test.cmake)
	endif()
endfunction()

if(packs)
	if(NOT ZORBEL_PYTHON3)
		message(${severity} "docs.solutions_offsets, kit.page and kit.solve_check will "
			"be reported skipped: the solutions table is read by Python 3 (Debian: python3)")
	endif()
	zorbel_solutions_tests()
	zorbel_kit_tests()
	if(NOT CMAKE_CROSSCOMPILING)
		zorbel_kit_script_tests()
	endif()
endif()
add_test(NAME levels.package COMMAND ${CMAKE_COMMAND}
	-DBINARY_DIR=${PROJECT_BINARY_DIR}
	-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package
	-DBUILT=${built} -DREADME=${PROJECT_SOURCE_DIR}/README.md
	-DPRESET=${ZORBEL_PRESET} -DHARNESS=${level_test}
	-DHARNESS_ARGS=${harness_args} -DEPOCH=${ZORBEL_SOURCE_DATE_EPOCH}
	-DWASM_OBJDUMP=${ZORBEL_WASM_OBJDUMP}
	-P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/package.cmake)
# The player README of a set of levels that holds none of these: a
# fixture level alone, configured for this platform.
add_test(NAME levels.readme_levels COMMAND ${CMAKE_COMMAND}
	-DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/readme_levels
	-DARGS=${toolchain}
	-DFIXTURE=${CMAKE_CURRENT_SOURCE_DIR}/levels/fixtures/zorbel_fixture_loop.cpp
	-P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/readme_levels.cmake)
# A source that cannot pack (configure has said why) builds and tests all
# the rest.
if(ZORBEL_UNPACKABLE)
	set_tests_properties(levels.reproducible levels.package PROPERTIES DISABLED ON)
endif()
