# What players download: the levels, a README and the checksums of both,
# packed by CPack.  Levels keep their symbols: players look for check.

# The player README says which machines the archive serves, and how to
# run a level there.
if(WIN32)
	set(ZORBEL_MACHINES "64-bit Windows 10 (version 1903) or later, on x86-64 PCs")
	set(ZORBEL_RUN [[
In a console (cmd or PowerShell):

  bin\zorbel_level_4.exe "my guess"
  echo %ERRORLEVEL%          (cmd)    or    $LASTEXITCODE    (PowerShell)]])
else()
	if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
		set(ZORBEL_MACHINES [[
64-bit Linux on arm64, any distribution: Raspberry Pi OS
64-bit, ARM servers and laptops, and Linux VMs and containers on Apple
Silicon Macs]])
	else()
		set(ZORBEL_MACHINES [[
64-bit Linux on x86-64 (Intel and AMD) PCs and servers, any
distribution]])
	endif()
	if(ZORBEL_STATIC)
		set(ZORBEL_RUN "The programs are static: they need no libraries.")
	else()
		set(ZORBEL_RUN "The programs need the C library they were built with.")
	endif()
	string(APPEND ZORBEL_RUN [[


  ./bin/zorbel_level_4 'my guess'; echo "status $?"]])
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in README.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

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
# Named for the machines they serve, so that no two archives collide:
# Linux-x86_64, Linux-aarch64 and CPack's own win64.
if(WIN32)
	set(CPACK_GENERATOR ZIP)
else()
	set(CPACK_GENERATOR TGZ)
	set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
