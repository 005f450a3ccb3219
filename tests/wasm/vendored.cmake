# cmake -P vendored.cmake: the wasmparser written into the page, as
# web/vendor/wasmparser holds it, is the package tests/wasm/package-lock.json
# pins, byte for byte, as npm installs it in tests/wasm/node_modules: its
# version, its license, and its two files the page takes.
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
foreach(pair "LICENSE=LICENSE" "package.json=package.json" "WasmParser.js=dist/cjs/WasmParser.js"
		"WasmDis.js=dist/cjs/WasmDis.js")
	string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
	execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
		"${vendor}/${CMAKE_MATCH_1}" "${installed}/${CMAKE_MATCH_2}" RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "web/vendor/wasmparser/${CMAKE_MATCH_1} is not "
			"${CMAKE_MATCH_2} of wasmparser ${pinned} as npm installs it")
	endif()
endforeach()
message(STATUS "web/vendor/wasmparser is wasmparser ${pinned}, as the lock pins it")
