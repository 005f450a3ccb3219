# Run by CPack's External generator on the folder it staged: packs it so
# that the archive is the same bytes whoever packs it, wherever and
# whenever.  Every entry carries SOURCE_DATE_EPOCH as its time, owner and
# group 0 with no name, mode 0755 (folders and programs) or 0644 (the
# rest), and comes in sorted order.  A .tar.gz is GNU tar's ustar through
# gzip without a name or a time; a .zip is Info-ZIP's, its times made in
# UTC and no extra field (which would carry a uid, a gid and local times).

set(top "${CPACK_TOPLEVEL_DIRECTORY}")
set(name "${CPACK_PACKAGE_FILE_NAME}")
set(epoch "${CPACK_ZORBEL_SOURCE_DATE_EPOCH}")
set(archive "${top}/${name}.${CPACK_ZORBEL_FORMAT}")

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL epoch)
	message(FATAL_ERROR "SOURCE_DATE_EPOCH is $ENV{SOURCE_DATE_EPOCH} here, and "
		"was ${epoch} at configure, as BUILDINFO in the archive says: "
		"configure again with the one you mean")
endif()
# A zip entry's time is a DOS date, from 1980 on: an earlier one would be
# written as another time.  Configure says so too, for the zip it will pack.
if(CPACK_ZORBEL_FORMAT STREQUAL "zip" AND epoch LESS 315532800)
	message(FATAL_ERROR "SOURCE_DATE_EPOCH is ${epoch}, before 1980, which a "
		"zip archive cannot hold: configure again with a later one")
endif()
set(needs tar "GNU tar (Debian: tar)" gzip "gzip (Debian: gzip)")
if(CPACK_ZORBEL_FORMAT STREQUAL "zip")
	set(needs zip "Info-ZIP's zip (Debian: zip)")
endif()
while(needs)
	list(POP_FRONT needs tool what)
	string(TOUPPER ${tool} var)
	if(NOT EXISTS "${CPACK_ZORBEL_${var}}")
		message(FATAL_ERROR "The archive is packed with ${what}, which "
			"configure did not find: install it and configure again")
	endif()
endwhile()

# Modes as the rules give them, whatever the umask made; sorted by byte.
file(GLOB_RECURSE entries RELATIVE "${top}" LIST_DIRECTORIES true "${top}/${name}/*")
list(APPEND entries "${name}")
list(SORT entries)
foreach(entry IN LISTS entries)
	set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
	if(IS_DIRECTORY "${top}/${entry}" OR
	    entry MATCHES "^[^/]+/${CPACK_ZORBEL_PROGRAMS}/")
		list(APPEND mode OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
	endif()
	file(CHMOD "${top}/${entry}" PERMISSIONS ${mode})
endforeach()
list(JOIN entries "\n" list)
file(WRITE "${top}/entries" "${list}\n")

file(REMOVE "${archive}")
if(CPACK_ZORBEL_FORMAT STREQUAL "zip")
	# zip takes each time from the file, in local time: the file's is set,
	# and the local time is UTC.
	execute_process(COMMAND touch -h -d @${epoch} ${entries}
		WORKING_DIRECTORY "${top}" RESULT_VARIABLE rc)
	if(rc EQUAL 0)
		execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
			${CPACK_ZORBEL_ZIP} -X -9 -q -@ "${archive}"
			WORKING_DIRECTORY "${top}" INPUT_FILE "${top}/entries"
			RESULT_VARIABLE rc)
	endif()
else()
	execute_process(
		COMMAND ${CPACK_ZORBEL_TAR} --create --format=ustar --no-recursion
			--verbatim-files-from --files-from=entries --owner=0 --group=0
			--numeric-owner --mtime=@${epoch} --file=-
		COMMAND ${CPACK_ZORBEL_GZIP} -9 --no-name
		WORKING_DIRECTORY "${top}" OUTPUT_FILE "${archive}"
		RESULTS_VARIABLE results)
	set(rc 0)
	foreach(result IN LISTS results)
		if(NOT result EQUAL 0)
			set(rc "${result}")
		endif()
	endforeach()
endif()
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "packing ${archive} failed (${rc})")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${archive}")
