# cmake [-DSIGN=<OpenPGP key>] -P packaging/release.cmake: a release an
# author can publish.  Runs the workflow of every platform of
# cmake/zorbel_platforms.cmake (its PRESET), in the row's order, and
# gathers what they packed into dist/<version>/:
#
#   <archive>...        every platform's archive, as its workflow tested it
#   SHA256SUMS          the sum of each archive, for sha256sum -c
#   SHA256SUMS.asc      with SIGN: gpg's detached signature of SHA256SUMS
#   kit/                the authors' kit, never to be published: a page of
#                       each archive's solutions, and solve_check.py, which
#                       solves each archive's levels from its page (with
#                       solutions.py, its reader of the pages' tables, and
#                       wine.sh, how it runs Wine)
#
# The kit's solve check runs last, on the folder.  A workflow, a signature
# or the solve check that fails stops the release, naming it, and leaves
# no folder of the release (an earlier one stays as it was).  A source
# with changes not committed makes no release: its archives would name a
# commit that is not what they hold.
#
# Variables: SIGN (gpg's --local-user: a key id, fingerprint or address),
# DIST (where the release folder goes; default dist/ in the source),
# PYTHON (default: python3 on PATH), and, for this command's own test,
# WORKFLOW (the program run as `<WORKFLOW> --workflow --preset <name>`;
# default cmake).
cmake_minimum_required(VERSION 3.25)

get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT DIST)
	set(DIST "${source}/dist")
endif()
if(NOT WORKFLOW)
	set(WORKFLOW "${CMAKE_COMMAND}")
endif()
include("${source}/cmake/zorbel_platforms.cmake")

string(TIMESTAMP started "%s")
set(partial "${DIST}/.release-partial")
function(stop)
	string(CONCAT text ${ARGN})
	file(REMOVE_RECURSE "${partial}")
	message(FATAL_ERROR "release: ${text}: no release made")
endfunction()

# The tools a release needs: Python 3 for the kit's solve check, and gpg
# where it signs.
function(find_tools)
	if(PYTHON)
		set(python "${PYTHON}")
	else()
		find_program(python NAMES python3 NO_CACHE)
	endif()
	if(NOT python)
		stop("the kit's solve check runs on Python 3, which is not here (Debian: python3)")
	endif()
	set(python "${python}" PARENT_SCOPE)
	if(SIGN)
		find_program(gpg gpg NO_CACHE)
		if(NOT gpg)
			stop("SIGN is given, and gpg is not here (Debian: gnupg)")
		endif()
		find_program(gpgconf gpgconf NO_CACHE)
		find_program(gpg_connect gpg-connect-agent NO_CACHE)
		set(gpg "${gpg}" PARENT_SCOPE)
		set(gpgconf "${gpgconf}" PARENT_SCOPE)
		set(gpg_connect "${gpg_connect}" PARENT_SCOPE)
	endif()
endfunction()

# gpg starts agents to sign (gpg-agent, and keyboxd where it keeps the keys
# there), which outlive it: those that ran before are the user's and stay,
# those it started for the release are stopped after it.
function(gpg_agents_running out)
	set(running)
	foreach(agent gpg-agent keyboxd dirmngr)
		set(which "")
		if(agent STREQUAL "keyboxd")
			set(which --keyboxd)
		elseif(agent STREQUAL "dirmngr")
			set(which --dirmngr)
		endif()
		execute_process(COMMAND ${gpg_connect} --no-autostart ${which} "GETINFO pid" /bye
			OUTPUT_VARIABLE said ERROR_QUIET)
		if(said MATCHES "(^|\n)D [0-9]+")
			list(APPEND running ${agent})
		endif()
	endforeach()
	set(${out} ${running} PARENT_SCOPE)
endfunction()
function(stop_gpg_agents_but before)
	foreach(agent gpg-agent keyboxd dirmngr)
		if(NOT agent IN_LIST before AND gpgconf)
			execute_process(COMMAND ${gpgconf} --kill ${agent} OUTPUT_QUIET ERROR_QUIET)
		endif()
	endforeach()
endfunction()

# run_workflow(<platform>): the row's workflow, run in the source, or a stop.
function(run_workflow platform)
	set(preset "${ZORBEL_PLATFORM_${platform}_PRESET}")
	if(NOT preset)
		stop("the row of ${platform} in cmake/zorbel_platforms.cmake names no PRESET")
	endif()
	string(TIMESTAMP t0 "%s")
	message(STATUS "release: workflow ${preset} (${platform})")
	execute_process(COMMAND ${WORKFLOW} --workflow --preset ${preset}
		WORKING_DIRECTORY "${source}" RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		stop("workflow ${preset} (${platform}) failed (${rc})")
	endif()
	string(TIMESTAMP t1 "%s")
	math(EXPR took "${t1} - ${t0}")
	set(took ${took} PARENT_SCOPE)
endfunction()

# packed(<platform>): what its workflow packed, as its CPack configuration
# names it: the archive, one, and its version, commit and kit page.
function(packed platform)
	set(preset "${ZORBEL_PLATFORM_${platform}_PRESET}")
	set(build "${source}/build/${preset}")
	set(CPACK_PACKAGE_FILE_NAME "")
	set(CPACK_PACKAGE_VERSION "")
	if(EXISTS "${build}/CPackConfig.cmake")
		include("${build}/CPackConfig.cmake")
	endif()
	set(stem "${CPACK_PACKAGE_FILE_NAME}")
	if(NOT stem MATCHES "-${platform}$")
		stop("${build}/CPackConfig.cmake names the archive \"${stem}\", not one of ${platform}")
	endif()
	file(GLOB archive "${build}/${stem}.tar.gz" "${build}/${stem}.zip")
	list(LENGTH archive n)
	if(NOT n EQUAL 1)
		stop("workflow ${preset} left ${n} archives ${stem}.* in ${build}, not one")
	endif()
	file(STRINGS "${build}/BUILDINFO" built REGEX "^commit: ")
	string(REGEX REPLACE "^commit: " "" built "${built}")
	set(page "${build}/kit/${stem}.md")
	if(NOT EXISTS "${page}")
		stop("workflow ${preset} wrote no kit page ${page}")
	endif()
	foreach(field stem archive built page)
		set(${field} "${${field}}" PARENT_SCOPE)
	endforeach()
	set(its_version "${CPACK_PACKAGE_VERSION}" PARENT_SCOPE)
endfunction()

# same_release(<stem> <its version> <its commit>): every archive of one
# version, built from one commit, which is a commit: the first sets them.
function(same_release stem its_version built)
	if(version STREQUAL "")
		set(version "${its_version}" PARENT_SCOPE)
	elseif(NOT version STREQUAL its_version)
		stop("${stem} is version ${its_version}, and the others ${version}")
	endif()
	if(built MATCHES "-dirty$|^none$|^$")
		stop("${stem} is built from \"${built}\", not from a commit: commit the changes, "
			"and run the release again")
	elseif(commit STREQUAL "")
		set(commit "${built}" PARENT_SCOPE)
	elseif(NOT commit STREQUAL built)
		stop("${stem} is built from ${built}, and the others from ${commit}")
	endif()
endfunction()

# gather(<platform>): its workflow run, and its archive and kit page taken
# into the release.
function(gather platform)
	run_workflow(${platform})
	packed(${platform})
	same_release("${stem}" "${its_version}" "${built}")
	file(COPY "${archive}" DESTINATION "${partial}")
	file(COPY "${page}" DESTINATION "${partial}/kit")
	get_filename_component(name "${archive}" NAME)
	set(archives ${archives} "${name}" PARENT_SCOPE)
	set(version "${version}" PARENT_SCOPE)
	set(commit "${commit}" PARENT_SCOPE)
	message(STATUS "release: ${name}, from workflow ${ZORBEL_PLATFORM_${platform}_PRESET} in "
		"${took} s")
endfunction()

# The sums of the archives, published beside them; the sums inside each
# archive only tell that it unpacked as packed.  Signed with SIGN.
function(sum_and_sign)
	set(sums "")
	foreach(name IN LISTS archives)
		file(SHA256 "${partial}/${name}" sum)
		string(APPEND sums "${sum}  ${name}\n")
	endforeach()
	file(WRITE "${partial}/SHA256SUMS" "${sums}")
	if(NOT SIGN)
		return()
	endif()
	gpg_agents_running(before)
	execute_process(COMMAND ${gpg} --yes --armor --local-user "${SIGN}"
		--output SHA256SUMS.asc --detach-sign SHA256SUMS
		WORKING_DIRECTORY "${partial}" RESULT_VARIABLE signed)
	execute_process(COMMAND ${gpg} --verify SHA256SUMS.asc SHA256SUMS
		WORKING_DIRECTORY "${partial}" RESULT_VARIABLE verified)
	stop_gpg_agents_but("${before}")
	if(NOT signed EQUAL 0)
		stop("gpg could not sign SHA256SUMS with ${SIGN} (${signed})")
	elseif(NOT verified EQUAL 0)
		stop("the signature of SHA256SUMS does not verify (${verified})")
	endif()
endfunction()

# As a player checks a download, and as the kit solves it.
function(check_release)
	find_program(sha256sum sha256sum NO_CACHE)
	if(sha256sum)
		execute_process(COMMAND ${sha256sum} -c SHA256SUMS WORKING_DIRECTORY "${partial}"
			RESULT_VARIABLE rc)
		if(NOT rc EQUAL 0)
			stop("sha256sum -c SHA256SUMS fails on the release (${rc})")
		endif()
	endif()
	foreach(file solve_check.py solutions.py wine.sh README.md)
		file(COPY "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kit/${file}" DESTINATION "${partial}/kit")
	endforeach()
	execute_process(COMMAND "${python}" "${partial}/kit/solve_check.py" --strict "${partial}"
		RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		stop("the kit's solve check failed on the release (${rc})")
	endif()
endfunction()

# In its place only now, whole; an earlier release of the version goes.
function(put_in_place)
	set(release "${DIST}/${version}")
	file(REMOVE_RECURSE "${DIST}/.release-old")
	if(EXISTS "${release}")
		file(RENAME "${release}" "${DIST}/.release-old")
	endif()
	file(RENAME "${partial}" "${release}")
	file(REMOVE_RECURSE "${DIST}/.release-old")
endfunction()

# What was made, and what to publish of it.
function(report)
	set(release "${DIST}/${version}")
	file(GLOB_RECURSE made RELATIVE "${release}" "${release}/*")
	list(SORT made)
	set(listing "")
	foreach(file IN LISTS made)
		file(SIZE "${release}/${file}" size)
		string(APPEND listing "  ${size}\t${file}\n")
	endforeach()
	string(TIMESTAMP ended "%s")
	math(EXPR took "${ended} - ${started}")
	set(signed "not signed (give -DSIGN=<key> to sign it)")
	if(SIGN)
		set(signed "SHA256SUMS signed by ${SIGN}")
	endif()
	message(STATUS "release: ${release}, of commit ${commit}, made in ${took} s; "
		"${signed}. Publish all but kit/, which holds the solutions:\n${listing}")
endfunction()

find_tools()
file(REMOVE_RECURSE "${partial}")
file(MAKE_DIRECTORY "${partial}/kit")
set(archives)
set(version "")
set(commit "")
foreach(platform IN LISTS ZORBEL_PLATFORMS)
	gather(${platform})
endforeach()
sum_and_sign()
check_release()
put_in_place()
report()
