# A WebAssembly program runs here under Node's WASI, through a runner of
# the project's own that hands it its arguments as bytes.  Node 18.17 is
# the first to give node:wasi without a command-line flag; Debian 12 ships
# 18.20, Debian 13 20.19.  Node is asked for what the runner uses rather
# than for a version number.
find_program(ZORBEL_NODE node)
set(node_here "no node")
set(node_error "")
if(ZORBEL_NODE)
	execute_process(COMMAND ${ZORBEL_NODE} --version
		OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE)
	set(node_here "${ZORBEL_NODE} ${node_version}")
	execute_process(COMMAND ${ZORBEL_NODE} --no-warnings -e
		"const{WASI}=require('node:wasi');if(typeof new WASI({version:'preview1'}).wasiImport.fd_write!=='function')throw new Error('no preview1 fd_write')"
		RESULT_VARIABLE node_failed ERROR_VARIABLE node_error OUTPUT_QUIET)
	string(REGEX MATCH "[^\n]*Error[^\n]*" node_error "${node_error}")
endif()
if(ZORBEL_NODE AND NOT node_failed)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORBEL_NODE}
		${CMAKE_CURRENT_SOURCE_DIR}/wasm/run.mjs)
else()
	if(node_error)
		set(node_here "${node_here}, whose node:wasi fails: ${node_error}")
	endif()
	string(CONCAT ZORBEL_NODE_MISSING "Node.js 18.17 or later runs the "
		"WebAssembly levels here (node:wasi, preview1; an older Node "
		"keeps it behind a command-line flag), and this machine has "
		"${node_here}: install Node.js 18.17 or later (Debian: nodejs), "
		"or configure with -DBUILD_TESTING=OFF")
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
	message(${severity} "${ZORBEL_NODE_MISSING}: the tests that run "
		"the levels would be reported skipped")
endif()

# The kit's solve check runs the levels under Node's WASI, as the player
# README's command does.
set(ZORBEL_KIT_RUN_WITH node)
set(ZORBEL_KIT_LINE_ENDS LF)

# The runner builds the argument vector itself, argc 0 included; the
# page's WASI gets the driver's cases too.  The page, in the browsers.
function(zorbel_platform_tests)
	zorbel_add_test(driver zorbel_stub driver RUNS)
	zorbel_add_test(driver.page_wasi zorbel_stub driver RUNS ARGS --wasi=page)
	include(${CMAKE_CURRENT_SOURCE_DIR}/wasm/page_tests.cmake)
endfunction()

# zorbel_level_tests(<level>): a WebAssembly level, read as players read it,
# run under Node's WASI and under the page's, its check called on candidates
# at the very end of linear memory, and solved by patching a copy, which is
# left in patched/ for the page's tests.
function(zorbel_level_tests level)
	set(args ARGS --level=${level})
	zorbel_add_test(${level}.binary ${level} binary ${args})
	zorbel_add_test(${level}.runs ${level} runs RUNS ${args})
	zorbel_add_test(${level}.runs.page_wasi ${level} runs RUNS ${args} --wasi=page)
	zorbel_add_test(${level}.solve ${level} solve RUNS
		${args} --keep-patched=${CMAKE_CURRENT_BINARY_DIR}/patched)
	set_property(TEST ${level}.solve APPEND PROPERTY FIXTURES_SETUP patched)
	set_property(TEST ${level}.solve APPEND PROPERTY FIXTURES_REQUIRED patched_emptied)
	zorbel_add_test(${level}.overread ${level} overread RUNS ${args})
endfunction()
