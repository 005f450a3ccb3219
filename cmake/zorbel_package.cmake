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
set(ZORBEL_DOWNLOAD_SUMS [[
In a terminal, in the folder of the download and its SHA256SUMS:

  sha256sum -c --ignore-missing SHA256SUMS]])
set(ZORBEL_SUMS [[
In a terminal, in this folder:

  sha256sum -c SHA256SUMS]])
set(ZORBEL_CHARSET [[ Their messages are UTF-8; a terminal that uses another
character set shows the emoji in them as other characters.]])
if(ZORBEL_WASM)
	set(ZORBEL_DOWNLOAD_SUMS [[
In a terminal, in the folder of the download and its SHA256SUMS, with the
tool your system has:

  sha256sum -c --ignore-missing SHA256SUMS   (Linux)
  shasum -a 256 @ARCHIVE@
                                             (macOS: compare with its line)
  certutil -hashfile @ARCHIVE@ SHA256
                                             (Windows: compare with its line)]])
	set(ZORBEL_SUMS [[
In a terminal, in this folder, with the tool your system has:

  sha256sum -c SHA256SUMS                    (Linux)
  shasum -a 256 -c SHA256SUMS                (macOS)
  certutil -hashfile bin\@EXAMPLE@.wasm SHA256
                                             (Windows: compare with the line)]])
	set(ZORBEL_RUN [[
In a browser: open index.html, here in this folder (it needs no server
and no network). Pick a level, or load a .wasm file of your own, type a
candidate and press Run (or Enter). The page shows the command, the
candidate's bytes, what the level wrote to stdout and to stderr, apart,
and its exit status. Bytes that form no character go in the hex field
instead (7a 30 ff, say): they reach the level as they are, and the
command shown gives them back in a shell as $'\xFF'. A module that does
not end is stopped by the Stop button, and by the page itself after 10
seconds.

With Node.js 18.17 or later, in a terminal in this folder (the candidate is
the last word; Node's WASI takes it as text, so bytes that form no
character cannot reach a level this way: use the page's hex field):

  node --no-warnings -e "const{WASI}=require('node:wasi'),w=new WASI({version:'preview1',args:process.argv.slice(1)});process.exit(w.start(new WebAssembly.Instance(new WebAssembly.Module(require('fs').readFileSync(process.argv[1])),{wasi_snapshot_preview1:w.wasiImport})))" bin/@EXAMPLE@.wasm 'my guess'; echo "status $?"

With any other WASI runtime, for example wasmtime:

  wasmtime bin/@EXAMPLE@.wasm 'my guess'; echo "status $?"

Reading and patching, with nothing but the page: its Code view shows
the code of the level picked or the file chosen, a function at a time
(check and main first), each line with its file offset, its bytes in hex
and its WebAssembly text. Give an offset and bytes in hex under it and
press Patch: the page changes the module it holds, lists the change with
a button to undo it, and marks the bytes in the code; a patch past the
end of the file, or one that leaves no valid module, is refused, saying
why. Run then runs the module as patched, and says where it was patched;
Save patched file keeps it, as @EXAMPLE@.patched.wasm for instance.

Outside the page, llvm-objdump -d bin/@EXAMPLE@.wasm disassembles the
code, with main and check by name, and wabt's wasm-objdump -d and
wasm2wat do too. At the page's console (the browser's developer tools):

  await zorbel.code("check")          check's code, a line each: offset,
                                      bytes, text
  await zorbel.patch(0x2f4, "41 01")  the Patch button's patch: the bytes
                                      41 01 at file offset 0x2f4
  await zorbel.check("my guess")      check alone on a candidate (a string,
                                      or an array of bytes)

zorbel.check gives the number check returned, its verdict (nonzero
accepts). Each of them returns a promise, which is rejected, with the
reason, if the module traps, cannot run here or is stopped after 10
seconds, or if a patch is refused.

Addresses: wasm-objdump and llvm-objdump 19 print file offsets, but
llvm-objdump 14 counts from the start of the code section's contents, so
a patch made at the address it prints lands on other bytes. The code
section's contents start at these file offsets (wasm-objdump -h prints
them as the Code section's start):

@CODE_STARTS@

and there, file offset = code start + the address llvm-objdump 14 prints.
An immediate in WebAssembly is a LEB128 number: a patch must keep its
length in bytes, or every size after it is wrong and the module no longer
loads.]])
elseif(WIN32)
	set(ZORBEL_DOWNLOAD_SUMS [[
In a console, in the folder of the download and its SHA256SUMS, compare
the sum this prints with the archive's line in SHA256SUMS:

  certutil -hashfile @ARCHIVE@ SHA256                   (cmd)
  Get-FileHash @ARCHIVE@ -Algorithm SHA256              (PowerShell)]])
	set(ZORBEL_SUMS [[
Windows has no sha256sum; in a console in this folder, compare the sum
each of these prints with its line in SHA256SUMS:

  certutil -hashfile bin\@EXAMPLE@.exe SHA256             (cmd)
  Get-FileHash bin\@EXAMPLE@.exe -Algorithm SHA256        (PowerShell)]])
	set(ZORBEL_RUN [[
In a console (cmd or PowerShell), in this folder:

  bin\@EXAMPLE@.exe "my guess"
  echo %ERRORLEVEL%          (cmd)    or    $LASTEXITCODE    (PowerShell)

The messages are UTF-8: run chcp 65001 first in a console that shows
their emoji as other characters. The C runtime writes them in text mode,
so each line of a message ends in CR LF (bytes 0D 0A), where the levels
of other systems end it in LF alone.

Under Wine, on Linux or macOS, a candidate beyond ASCII reaches a level
as the bytes typed only where the locale's character set is Unicode's
(Wine turns the arguments into a Windows command line through it):

  LC_ALL=C.UTF-8 wine bin/@EXAMPLE@.exe 'my guess'; echo "status $?"]])
	set(ZORBEL_CHARSET "")
elseif(APPLE)
	set(ZORBEL_DOWNLOAD_SUMS [[
macOS has no sha256sum; in Terminal, in the folder of the download,
compare the sum this prints with the archive's line in SHA256SUMS:

  shasum -a 256 @ARCHIVE@]])
	set(ZORBEL_SUMS [[
macOS has no sha256sum; its shasum does the same. In Terminal, in this
folder:

  shasum -a 256 -c SHA256SUMS]])
	set(ZORBEL_RUN [[
In Terminal, in this folder. A file downloaded with a browser is in
quarantine, and macOS refuses to open it until the mark is cleared:

  xattr -d com.apple.quarantine bin/*
  ./bin/@EXAMPLE@ 'my guess'; echo "status $?"

If xattr says "No such xattr", the file had no mark: that is harmless.

objdump and lldb come with Apple's command-line tools, which
xcode-select --install installs.

Apple Silicon runs no code whose signature does not match it, and a
patched program no longer does: run as it is, it is killed at start
("Killed: 9"). Sign it again, ad hoc, before you run it:

  codesign -f -s - bin/@EXAMPLE@]])
else()
	# A Linux platform of its own emulator: qemu-user runs its levels on
	# another Linux machine too.
	set(ZORBEL_EMULATED "")
	if(${row}_EMULATOR)
		string(CONCAT ZORBEL_EMULATED "\n\nOn an x86-64 Linux machine, qemu-user "
			"(Debian: ${${row}_EMULATOR_PACKAGE}) runs them too:\n\n  "
			"${${row}_EMULATOR} ./bin/@EXAMPLE@ 'my guess'; echo \"status $?\"")
	endif()
	if(ZORBEL_STATIC)
		set(ZORBEL_RUN "The programs are static: they need no libraries.")
	else()
		set(ZORBEL_RUN "The programs need the C library they were built with.")
	endif()
	string(APPEND ZORBEL_RUN [[
 In a terminal, in this folder:

  ./bin/@EXAMPLE@ 'my guess'; echo "status $?"]] "${ZORBEL_EMULATED}")
endif()
# The examples run the first level the build ships, whichever it is.
list(GET ZORBEL_LEVELS 0 example)
foreach(text ZORBEL_DOWNLOAD_SUMS ZORBEL_SUMS ZORBEL_RUN)
	string(REPLACE "@EXAMPLE@" "${example}" ${text} "${${text}}")
	string(REPLACE "@ARCHIVE@" "${ZORBEL_ARCHIVE}" ${text} "${${text}}")
endforeach()
list(TRANSFORM ZORBEL_LEVELS APPEND "${CMAKE_EXECUTABLE_SUFFIX}" OUTPUT_VARIABLE ZORBEL_NAMES)
list(TRANSFORM ZORBEL_NAMES PREPEND "  ")
list(JOIN ZORBEL_NAMES "\n" ZORBEL_NAMES)
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in README.txt @ONLY)

# The packing step's tools, which BUILDINFO names: GNU tar and gzip, and
# Info-ZIP's zip for Windows, whose own zip is what players there open.
find_program(ZORBEL_TAR tar)
find_program(ZORBEL_GZIP gzip)
find_program(ZORBEL_ZIP zip)
include(${CMAKE_CURRENT_LIST_DIR}/zorbel_buildinfo.cmake)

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
endif()
install(CODE [[
	set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
	set(sums "")
	foreach(file IN LISTS shipped)
		file(SHA256 "${root}/${file}" sum)
		string(APPEND sums "${sum}  ${file}\n")
	endforeach()
	file(WRITE "${root}/SHA256SUMS" "${sums}")
]])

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
