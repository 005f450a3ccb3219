# The page that plays the WebAssembly levels in a browser: web/index.html.in
# with the page's WASI (web/wasi.js), what it reads modules with
# (web/module.js, over the wasmparser vendored in web/vendor/wasmparser)
# and each level's bytes written in, so that it works opened from a file,
# where a page may fetch nothing.  Run as a script at build time:
#   cmake -DWEB=<web/> -DOUT=... -DLEVELS=<name>=<file>;... -P
if(CMAKE_SCRIPT_MODE_FILE)
	file(READ "${WEB}/index.html.in" page)
	file(READ "${WEB}/wasi.js" wasi)
	file(READ "${WEB}/module.js" module)
	# The library's CommonJS files, each a function of its module's own,
	# and its license with them, as Apache-2.0 asks of a copy.
	set(vendor "${WEB}/vendor/wasmparser")
	file(READ "${vendor}/LICENSE" license)
	file(READ "${vendor}/package.json" package)
	string(JSON version GET "${package}" version)
	set(library "/* wasmparser ${version}, vendored in web/vendor/wasmparser:\n\n${license}*/\n")
	string(APPEND library "const wasmparser = (() => {\n\tconst sources = {\n")
	foreach(name WasmParser WasmDis)
		file(READ "${vendor}/${name}.js" source)
		string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*\n?$" "\n" source "${source}")
		string(APPEND library "\"./${name}.js\": function (exports, require, module) {\n"
			"${source}},\n")
	endforeach()
	string(APPEND library [[
	};
	const loaded = {};
	const require = name => {
		if (!loaded[name]) {
			loaded[name] = { exports: {} };
			sources[name](loaded[name].exports, require, loaded[name]);
		}
		return loaded[name].exports;
	};
	return { ...require("./WasmParser.js"), ...require("./WasmDis.js") };
})();
]])
	set(levels "")
	foreach(entry IN LISTS LEVELS)
		string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
		file(READ ${CMAKE_MATCH_2} hex HEX)
		string(APPEND levels "\t\"${CMAKE_MATCH_1}\": \"${hex}\",\n")
	endforeach()
	string(REPLACE "@ZORBEL_WASI_JS@" "${wasi}" page "${page}")
	string(REPLACE "@ZORBEL_WASMPARSER_JS@" "${library}" page "${page}")
	string(REPLACE "@ZORBEL_MODULE_JS@" "${module}" page "${page}")
	string(REPLACE "@ZORBEL_LEVELS_HEX@\n" "${levels}" page "${page}")
	file(WRITE ${OUT} "${page}")
	return()
endif()

set(ZORBEL_PAGE ${PROJECT_BINARY_DIR}/index.html)
set(entries)
set(files)
foreach(level IN LISTS ZORBEL_LEVELS)
	list(APPEND entries ${level}=$<TARGET_FILE:${level}>)
	list(APPEND files $<TARGET_FILE:${level}>)
endforeach()
string(REPLACE ";" "\\;" entries "${entries}")
set(web ${PROJECT_SOURCE_DIR}/web)
add_custom_command(OUTPUT ${ZORBEL_PAGE}
	COMMAND ${CMAKE_COMMAND} -DWEB=${web} -DOUT=${ZORBEL_PAGE}
		-DLEVELS=${entries} -P ${CMAKE_CURRENT_LIST_FILE}
	DEPENDS ${web}/index.html.in ${web}/wasi.js ${web}/module.js
		${web}/vendor/wasmparser/WasmParser.js ${web}/vendor/wasmparser/WasmDis.js
		${web}/vendor/wasmparser/LICENSE ${web}/vendor/wasmparser/package.json
		${files} ${CMAKE_CURRENT_LIST_FILE}
	COMMENT "The page, with the levels written in"
	VERBATIM)
add_custom_target(zorbel_page ALL DEPENDS ${ZORBEL_PAGE})
install(FILES ${ZORBEL_PAGE} DESTINATION .)
