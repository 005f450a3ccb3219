# What players download: the levels, a README and the checksums of both,
# packed by CPack.  Levels keep their symbols: players look for check.

install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.txt DESTINATION .)

set(shipped README.txt)
foreach(level IN LISTS ZORBEL_LEVELS)
	list(APPEND shipped ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${level}>)
endforeach()
install(CODE "set(shipped \"${shipped}\")")
install(CODE [[
	set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
	set(sums "")
	foreach(file IN LISTS shipped)
		file(SHA256 "${root}/${file}" sum)
		string(APPEND sums "${sum}  ${file}\n")
	endforeach()
	file(WRITE "${root}/SHA256SUMS" "${sums}")
]])

set(CPACK_PACKAGE_NAME zorbel)
set(CPACK_PACKAGE_VENDOR zorbel)
set(CPACK_STRIP_FILES OFF)
if(WIN32)
	set(CPACK_GENERATOR ZIP)
else()
	set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
