# What players download: the levels, a README, what a rebuild needs
# (BUILDINFO) and the checksums of all three, staged by CPack and packed to
# the same bytes wherever they are packed.  Levels keep their symbols:
# players look for check.

# The player README says which machines the archive serves (its row of
# zorbel_platforms.cmake), how to check the sums and run a level with the
# tools those machines have, and which levels it holds.
include(${CMAKE_CURRENT_LIST_DIR}/zorbel_platforms.cmake)
zorbel_this_platform(ZORBEL_PLATFORM)
set(row ZORBEL_PLATFORM_${ZORBEL_PLATFORM})
set(ZORBEL_MACHINES "${${row}_MACHINES_TEXT}")
# Named for the machines they serve (the platform's row), so that no two
# archives collide; said here, as CPack would make it, for the README, the
# tests and the kit's page (CPack leaves its own variable naming the
# source package).
set(CPACK_PACKAGE_NAME zorbel)
set(ZORBEL_ARCHIVE_STEM ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${ZORBEL_PLATFORM})
set(CPACK_ZORBEL_FORMAT tar.gz)
if(WIN32)
	set(CPACK_ZORBEL_FORMAT zip)
endif()
set(ZORBEL_ARCHIVE ${ZORBEL_ARCHIVE_STEM}.${CPACK_ZORBEL_FORMAT})
# Its texts, from the template of its system that the row names: each
# "@@ <section>" line of it opens a text, ZORBEL_README_<SECTION>.
function(zorbel_readme_texts file)
	file(READ "${file}" text)
	string(FIND "\n${text}" "\n@@ " at)
	string(SUBSTRING "\n${text}" ${at} -1 rest)
	while(NOT rest STREQUAL "")
		string(SUBSTRING "${rest}" 4 -1 rest)		# past "\n@@ "
		string(FIND "${rest}" "\n" eol)
		string(SUBSTRING "${rest}" 0 ${eol} section)
		math(EXPR eol "${eol} + 1")
		string(SUBSTRING "${rest}" ${eol} -1 rest)
		string(FIND "${rest}" "\n@@ " next)
		string(SUBSTRING "${rest}" 0 ${next} body)
		if(next LESS 0)
			string(REGEX REPLACE "\n$" "" body "${body}")
			set(rest "")
		else()
			string(SUBSTRING "${rest}" ${next} -1 rest)
		endif()
		string(TOUPPER "${section}" section)
		string(REPLACE " " "_" section "${section}")
		set(ZORBEL_README_${section} "${body}" PARENT_SCOPE)
	endwhile()
endfunction()
# README.txt, from packaging/README.txt.in and its system's texts.
function(zorbel_player_readme)
	set(template ${PROJECT_SOURCE_DIR}/packaging/readme/${${row}_README}.txt)
	if(NOT EXISTS "${template}")
		message(FATAL_ERROR "The row ${ZORBEL_PLATFORM} of cmake/zorbel_platforms.cmake "
			"names no template of packaging/readme/ (README ${${row}_README})")
	endif()
	zorbel_readme_texts(${template})
	set(ZORBEL_DOWNLOAD_SUMS "${ZORBEL_README_DOWNLOAD_SUMS}")
	set(ZORBEL_SUMS "${ZORBEL_README_SUMS}")
	set(ZORBEL_CHARSET "${ZORBEL_README_CHARSET}")
	set(ZORBEL_RUN "${ZORBEL_README_RUN}")
	# A Linux row's: whether its programs are static, and how its emulator
	# runs them on another Linux machine, where the row names one.
	if(ZORBEL_STATIC)
		string(REPLACE "@LINKING@" "${ZORBEL_README_STATIC}" ZORBEL_RUN "${ZORBEL_RUN}")
	else()
		string(REPLACE "@LINKING@" "${ZORBEL_README_DYNAMIC}" ZORBEL_RUN "${ZORBEL_RUN}")
	endif()
	set(emulated "")
	if(${row}_EMULATOR)
		string(REPLACE "@EMULATOR@" "${${row}_EMULATOR}" emulated "${ZORBEL_README_EMULATED}")
		string(REPLACE "@EMULATOR_PACKAGE@" "${${row}_EMULATOR_PACKAGE}" emulated
			"${emulated}")
	endif()
	string(REPLACE "@EMULATED@" "${emulated}" ZORBEL_RUN "${ZORBEL_RUN}")
	# The examples run the first level the build ships, whichever it is.
	list(GET ZORBEL_LEVELS 0 example)
	foreach(text ZORBEL_DOWNLOAD_SUMS ZORBEL_SUMS ZORBEL_RUN)
		string(REPLACE "@EXAMPLE@" "${example}" ${text} "${${text}}")
		string(REPLACE "@ARCHIVE@" "${ZORBEL_ARCHIVE}" ${text} "${${text}}")
	endforeach()
	list(TRANSFORM ZORBEL_LEVELS APPEND "${CMAKE_EXECUTABLE_SUFFIX}" OUTPUT_VARIABLE
		ZORBEL_NAMES)
	list(TRANSFORM ZORBEL_NAMES PREPEND "  ")
	list(JOIN ZORBEL_NAMES "\n" ZORBEL_NAMES)
	configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in README.txt @ONLY)
endfunction()
zorbel_player_readme()

# The packing step's tools, which BUILDINFO names: GNU tar and gzip, and
# Info-ZIP's zip for Windows, whose own zip is what players there open.
find_program(ZORBEL_TAR tar)
find_program(ZORBEL_GZIP gzip)
find_program(ZORBEL_ZIP zip)
include(${CMAKE_CURRENT_LIST_DIR}/zorbel_buildinfo.cmake)

# What the archive holds (shipped: its files, as the install steps below
# see them), installed; then, for WebAssembly, where each module's code
# starts, in the player README, and last the sums of every file.
function(zorbel_install_shipped)
	install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
		${CMAKE_CURRENT_BINARY_DIR}/BUILDINFO DESTINATION .)
	set(shipped BUILDINFO README.txt LICENSE)
	if(ZORBEL_WASM)
		list(APPEND shipped index.html)
	endif()
	foreach(level IN LISTS ZORBEL_LEVELS)
		list(APPEND shipped ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${level}>)
	endforeach()
	install(CODE "set(shipped \"${shipped}\")")
	if(ZORBEL_WASM)
		zorbel_install_code_starts()
	endif()
	zorbel_install_sums()
endfunction()

function(zorbel_install_code_starts)
	# Where each module's code section's contents start, in the player
	# README: a section is an id byte and its size in LEB128.
	install(CODE [[
	set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
	set(starts "")
	foreach(file IN LISTS shipped)
		if(NOT file MATCHES "\\.wasm$")
			continue()
		endif()
		file(READ "${root}/${file}" hex HEX)
		string(LENGTH "${hex}" end)
		set(at 16)
		set(start "")
		while(at LESS end AND start STREQUAL "")
			string(SUBSTRING "${hex}" ${at} 2 id)
			math(EXPR at "${at} + 2")
			set(size 0)
			set(shift 0)
			set(more ON)
			while(more)
				string(SUBSTRING "${hex}" ${at} 2 byte)
				math(EXPR at "${at} + 2")
				math(EXPR size "${size} + ((0x${byte} & 0x7f) << ${shift})")
				math(EXPR shift "${shift} + 7")
				math(EXPR more "0x${byte} & 0x80")
			endwhile()
			if(id STREQUAL "0a")
				math(EXPR start "${at} / 2" OUTPUT_FORMAT HEXADECIMAL)
			endif()
			math(EXPR at "${at} + 2 * ${size}")
		endwhile()
		if(start STREQUAL "")
			message(FATAL_ERROR "${file} has no code section")
		endif()
		string(APPEND starts "  ${file}  ${start}\n")
	endforeach()
	string(STRIP "${starts}" starts)
	file(READ "${root}/README.txt" readme)
	string(REPLACE "@CODE_STARTS@" "  ${starts}" readme "${readme}")
	file(WRITE "${root}/README.txt" "${readme}")
	]])
endfunction()

function(zorbel_install_sums)
	install(CODE [[
	set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
	set(sums "")
	foreach(file IN LISTS shipped)
		file(SHA256 "${root}/${file}" sum)
		string(APPEND sums "${sum}  ${file}\n")
	endforeach()
	file(WRITE "${root}/SHA256SUMS" "${sums}")
	]])
endfunction()
zorbel_install_shipped()

set(CPACK_PACKAGE_VENDOR zorbel)
set(CPACK_STRIP_FILES OFF)
# CPack stages what is installed, and the project's own step packs it:
# CPack's archives take each entry's owner, mode, time and order from the
# build machine, and an archive must be the same bytes wherever it is made.
# CPack also leaves its description of the package, <name>.json, beside it.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/zorbel_pack.cmake)
set(CPACK_ZORBEL_SOURCE_DATE_EPOCH ${ZORBEL_SOURCE_DATE_EPOCH})
set(CPACK_ZORBEL_UNPACKABLE "${ZORBEL_UNPACKABLE}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/zorbel_cpack_project.cmake)
set(CPACK_ZORBEL_TAR ${ZORBEL_TAR})
set(CPACK_ZORBEL_GZIP ${ZORBEL_GZIP})
set(CPACK_ZORBEL_ZIP ${ZORBEL_ZIP})
set(CPACK_ZORBEL_PROGRAMS ${CMAKE_INSTALL_BINDIR})
set(CPACK_SYSTEM_NAME ${ZORBEL_PLATFORM})
set(CPACK_PACKAGE_FILE_NAME ${ZORBEL_ARCHIVE_STEM})
include(CPack)
