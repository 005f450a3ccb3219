# cmake -P vendored.cmake: the wasmparser written into the page, as
# web/vendor/wasmparser holds it, is the package tests/wasm/package-lock.json
# pins, byte for byte, as npm installs it in tests/wasm/node_modules: its
# version, its license, and its two files the page takes; but for the one
# change the copy makes, a comment of WasmParser.js reworded, which this
# script makes to npm's file before comparing.
# Variables: SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)
set(vendor "${SOURCE_DIR}/web/vendor/wasmparser")
set(installed "${SOURCE_DIR}/tests/wasm/node_modules/wasmparser")
file(READ "${SOURCE_DIR}/tests/wasm/package-lock.json" lock)
string(JSON pinned GET "${lock}" packages node_modules/wasmparser version)
file(READ "${vendor}/package.json" package)
string(JSON version GET "${package}" version)
if(NOT version STREQUAL pinned)
	message(FATAL_ERROR "web/vendor/wasmparser is version ${version}, and "
		"tests/wasm/package-lock.json pins ${pinned}")
endif()
# The comment as npm's file has it, naming the format's document, and as
# the copy has it.
set(reworded_from "// Skip this unknown name subsection \\(as per [a-z]+,")
set(reworded_to "// Skip this unknown name subsection (as the format has it,")
foreach(pair "LICENSE=LICENSE" "package.json=package.json" "WasmParser.js=dist/cjs/WasmParser.js"
		"WasmDis.js=dist/cjs/WasmDis.js")
	string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
	set(ours "${CMAKE_MATCH_1}")
	set(theirs "${CMAKE_MATCH_2}")
	file(READ "${vendor}/${ours}" copy HEX)
	file(READ "${installed}/${theirs}" npm)
	if(ours STREQUAL "WasmParser.js")
		string(REGEX MATCHALL "${reworded_from}" found "${npm}")
		list(LENGTH found n)
		if(NOT n EQUAL 1)
			message(FATAL_ERROR "wasmparser ${pinned}'s WasmParser.js has ${n} comments "
				"/${reworded_from}/, where the copy rewords one")
		endif()
		string(REPLACE "${found}" "${reworded_to}" npm "${npm}")
	endif()
	string(HEX "${npm}" npm)
	if(NOT copy STREQUAL npm)
		message(FATAL_ERROR "web/vendor/wasmparser/${ours} is not "
			"${theirs} of wasmparser ${pinned} as npm installs it")
	endif()
endforeach()
message(STATUS "web/vendor/wasmparser is wasmparser ${pinned}, as the lock pins it")
