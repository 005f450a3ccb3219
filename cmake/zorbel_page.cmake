# The page that plays the WebAssembly levels in a browser: web/index.html.in
# with the page's WASI (web/wasi.js) and each level's bytes written in, so
# that it works opened from a file, where a page may fetch nothing.  Run as
# a script at build time:
#   cmake -DTEMPLATE=... -DWASI=... -DOUT=... -DLEVELS=<name>=<file>;... -P
if(CMAKE_SCRIPT_MODE_FILE)
	file(READ ${TEMPLATE} page)
	file(READ ${WASI} wasi)
	set(levels "")
	foreach(entry IN LISTS LEVELS)
		string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
		file(READ ${CMAKE_MATCH_2} hex HEX)
		string(APPEND levels "\t\"${CMAKE_MATCH_1}\": \"${hex}\",\n")
	endforeach()
	string(REPLACE "@ZORBEL_WASI_JS@" "${wasi}" page "${page}")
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
add_custom_command(OUTPUT ${ZORBEL_PAGE}
	COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${PROJECT_SOURCE_DIR}/web/index.html.in
		-DWASI=${PROJECT_SOURCE_DIR}/web/wasi.js -DOUT=${ZORBEL_PAGE}
		-DLEVELS=${entries} -P ${CMAKE_CURRENT_LIST_FILE}
	DEPENDS ${PROJECT_SOURCE_DIR}/web/index.html.in ${PROJECT_SOURCE_DIR}/web/wasi.js
		${files} ${CMAKE_CURRENT_LIST_FILE}
	COMMENT "The page, with the levels written in"
	VERBATIM)
add_custom_target(zorbel_page ALL DEPENDS ${ZORBEL_PAGE})
install(FILES ${ZORBEL_PAGE} DESTINATION .)
