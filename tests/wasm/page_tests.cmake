# The page's WASI and the Node runner on small modules of the tests' own,
# and the page itself in Chromium and in Firefox, both Debian's, each
# driven over its own protocol (browser.mjs), Firefox's through Debian's
# WebSocket module for Node.  Included by tests/CMakeLists.txt for the wasm
# build, with `severity` set: what would make a test report skipped stops
# configure under CI.

# The fixtures: one module per .wat, built with wabt's wat2wasm.
find_program(ZORBEL_WAT2WASM wat2wasm)
find_program(ZORBEL_WASM_OBJDUMP wasm-objdump)
if(NOT ZORBEL_WASM_OBJDUMP)
	message(${severity} "No wasm-objdump (Debian: wabt): levels.package "
		"reads the levels' imports with it, and would fail")
endif()
set(fixtures ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
file(GLOB wats CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/wasm/fixtures/*.wat)
# Those that hold a message are made from tests/facts.cmake (a .wat.in):
# the message as a string of wat's \hh escapes, and its length as one.
file(GLOB templates CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/wasm/fixtures/*.wat.in)
string(HEX "${ZORBEL_SUCCESS_MESSAGE}" SUCCESS)
string(REGEX REPLACE "(..)" "\\\\\\1" SUCCESS "${SUCCESS}")
string(LENGTH "${ZORBEL_SUCCESS_MESSAGE}" SUCCESS_BYTES)
math(EXPR SUCCESS_LENGTH "${SUCCESS_BYTES}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x(.)$" "0\\1" SUCCESS_LENGTH "${SUCCESS_LENGTH}")
string(REGEX REPLACE "^0x" "" SUCCESS_LENGTH "${SUCCESS_LENGTH}")
foreach(template IN LISTS templates)
	get_filename_component(name ${template} NAME_WE)
	configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/wat/${name}.wat @ONLY)
	list(APPEND wats ${CMAKE_CURRENT_BINARY_DIR}/wat/${name}.wat)
endforeach()
set(built)
foreach(wat IN LISTS wats)
	get_filename_component(name ${wat} NAME_WE)
	# A fixture of a proposal that wat2wasm takes only when told says so
	# on its first line: ";; wat2wasm --enable-<proposal>".
	file(READ ${wat} first LIMIT 200)
	set(flags)
	if(first MATCHES "^;; wat2wasm(( +--enable-[a-z-]+)+)\n")
		separate_arguments(flags UNIX_COMMAND "${CMAKE_MATCH_1}")
	endif()
	add_custom_command(OUTPUT ${fixtures}/${name}.wasm
		COMMAND ${CMAKE_COMMAND} -E make_directory ${fixtures}
		COMMAND ${ZORBEL_WAT2WASM} ${flags} ${wat} -o ${fixtures}/${name}.wasm
		DEPENDS ${wat} VERBATIM)
	list(APPEND built ${fixtures}/${name}.wasm)
endforeach()

# What the page's tests need, each named with where it comes from.
find_program(ZORBEL_CHROMIUM chromium)
find_program(ZORBEL_FIREFOX firefox-esr)
set(ZORBEL_NODE_WS /usr/share/nodejs/ws CACHE PATH
	"The WebSocket module for Node that reaches Firefox (Debian: node-ws)")
set(missing)
zorbel_missing(missing "${ZORBEL_WAT2WASM}" "wat2wasm (Debian: wabt)")
zorbel_missing(missing "${ZORBEL_CHROMIUM}" "chromium (Debian: chromium)")
zorbel_missing(missing "${ZORBEL_FIREFOX}" "firefox-esr (Debian: firefox-esr)")
zorbel_missing(missing ${ZORBEL_NODE_WS}/package.json
	"Node's ws in ${ZORBEL_NODE_WS} (Debian: node-ws)")

if(ZORBEL_WAT2WASM AND ZORBEL_NODE)
	add_custom_target(zorbel_wasm_fixtures ALL DEPENDS ${built})
	add_test(NAME wasi.page_and_runner COMMAND ${ZORBEL_NODE}
		${CMAKE_CURRENT_SOURCE_DIR}/wasm/wasi_test.mjs --fixtures=${fixtures})
endif()

# The page is made again whenever what it is made of changes.
if(CMAKE_GENERATOR MATCHES "Ninja")
	set(inputs ${PROJECT_SOURCE_DIR}/web/index.html.in ${PROJECT_SOURCE_DIR}/web/wasi.js
		${PROJECT_SOURCE_DIR}/web/module.js
		${PROJECT_SOURCE_DIR}/web/vendor/wasmparser/WasmParser.js
		${PROJECT_SOURCE_DIR}/web/vendor/wasmparser/WasmDis.js)
	foreach(level IN LISTS ZORBEL_LEVELS)
		list(APPEND inputs $<TARGET_FILE:${level}>)
	endforeach()
	string(REPLACE ";" "\\;" inputs "${inputs}")
	add_test(NAME page.dependencies COMMAND ${CMAKE_COMMAND}
		-DNINJA=${CMAKE_MAKE_PROGRAM} -DBINARY_DIR=${PROJECT_BINARY_DIR}
		-DPAGE=${ZORBEL_PAGE} -DINPUTS=${inputs}
		-P ${CMAKE_CURRENT_SOURCE_DIR}/wasm/page_dependencies.cmake)
endif()

set(levels)
foreach(level IN LISTS ZORBEL_LEVELS)
	get_property(hex GLOBAL PROPERTY ZORBEL_VALUE_HEX_${level})
	list(APPEND levels --level=${level}=${hex}=$<TARGET_FILE:${level}>)
endforeach()
foreach(level IN LISTS ZORBEL_FIXTURE_LEVELS)
	get_property(hex GLOBAL PROPERTY ZORBEL_VALUE_HEX_${level})
	list(APPEND levels --unshipped=${level}=${hex})
endforeach()
# Only what this run's solve tests leave there is loaded.
add_test(NAME page.patched_emptied COMMAND ${CMAKE_COMMAND} -E
	rm -rf ${CMAKE_CURRENT_BINARY_DIR}/patched)
set_tests_properties(page.patched_emptied PROPERTIES FIXTURES_SETUP patched_emptied)
string(HEX "${ZORBEL_SUCCESS_MESSAGE}" success)
string(HEX "${ZORBEL_FAILURE_MESSAGE}" failure)
# axe-core, at the version tests/wasm/package-lock.json pins, which
# `npm ci --prefix tests/wasm` installs (.ci/run does): the audit of the
# page's accessibility.
set(axe ${PROJECT_SOURCE_DIR}/tests/wasm/node_modules/axe-core/axe.min.js)
set(axe_arg)
if(EXISTS ${axe})
	set(axe_arg --axe=${axe})
elseif(DEFINED ENV{ZORBEL_AXE_UNREACHABLE})
	# .ci/run tried, and npm could not reach its registry: said there.
	message(WARNING "The page's accessibility audit will be reported skipped: npm "
		"could not install axe-core here")
else()
	message(${severity} "The page's accessibility audit would be reported skipped: no "
		"axe-core in tests/wasm/node_modules (npm ci --prefix tests/wasm; Debian: npm)")
endif()
# The wasmparser the page is written with is the one the lock pins.
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/wasm/node_modules/wasmparser/package.json)
	add_test(NAME page.vendored COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
		-P ${CMAKE_CURRENT_SOURCE_DIR}/wasm/vendored.cmake)
	set_tests_properties(page.vendored PROPERTIES PASS_REGULAR_EXPRESSION "as the lock pins it")
else()
	if(NOT DEFINED ENV{ZORBEL_AXE_UNREACHABLE})
		message(${severity} "page.vendored would be reported skipped: no wasmparser in "
			"tests/wasm/node_modules to hold web/vendor/wasmparser to (npm ci --prefix tests/wasm)")
	endif()
	add_test(NAME page.vendored COMMAND ${CMAKE_COMMAND} -E echo
		"skipped: npm installed no wasmparser here")
	set_tests_properties(page.vendored PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
endif()
foreach(browser chromium firefox)
	if(missing)
		list(JOIN missing ", " why)
		set(why "the page's tests need what is missing here: ${why}")
		message(${severity} "page.${browser} would be reported skipped: ${why}; "
			"or configure with -DBUILD_TESTING=OFF")
		foreach(name page.${browser} page.${browser}.one_page page.${browser}.dark
				page.${browser}.launch)
			add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${why}")
			set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
		endforeach()
		continue()
	endif()
	set(executable ${ZORBEL_CHROMIUM})
	if(browser STREQUAL "firefox")
		set(executable ${ZORBEL_FIREFOX})
	endif()
	# A browser that dies as it starts, told and started once more.
	add_test(NAME page.${browser}.launch COMMAND ${ZORBEL_NODE}
		${CMAKE_CURRENT_SOURCE_DIR}/wasm/launch_test.mjs --browser=${browser}
		--executable=${executable} --ws=${ZORBEL_NODE_WS})
	set_tests_properties(page.${browser}.launch PROPERTIES RESOURCE_LOCK browser)
	# Each case in a page of its own, and every case straight after the
	# others in one page, as a player goes from one to the next.
	# And in the dark scheme, what the reader sees of it: the audit, the
	# contrast, the scheme.
	foreach(pages each one dark)
		set(name page.${browser})
		set(args --pages=${pages})
		if(pages STREQUAL "one")
			set(name page.${browser}.one_page)
		elseif(pages STREQUAL "dark")
			set(name page.${browser}.dark)
			set(args --pages=each --scheme=dark)
		endif()
		set(pattern)
		if(pages STREQUAL "dark")
			set(pattern "--test-name-pattern=axe-core|colour scheme|contrast")
		endif()
		add_test(NAME ${name} COMMAND ${ZORBEL_NODE} ${pattern}
			${CMAKE_CURRENT_SOURCE_DIR}/wasm/page_test.mjs --browser=${browser}
			--executable=${executable} --page=${ZORBEL_PAGE} --ws=${ZORBEL_NODE_WS}
			--fixtures=${fixtures} --patched=${CMAKE_CURRENT_BINARY_DIR}/patched
			--found=${CMAKE_CURRENT_BINARY_DIR}/found ${levels}
			--success=${success} --failure=${failure} ${axe_arg} ${args})
		# One browser at a time: each suite is a browser's worth of
		# processes, and side by side they starve each other on a small
		# machine.
		set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "patched;found"
			RESOURCE_LOCK browser)
	endforeach()
endforeach()
