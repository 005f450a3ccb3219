# zorbel_target_gtest(<source>): GoogleTest as GTest::gtest and
# GTest::gtest_main for the target of a cross build.  Debian's own build of
# it for the target's architecture, where multiarch installed it (for
# arm64: libgtest-dev:arm64), saves compiling it again in every build;
# otherwise it is built from <source> (Debian: googletest).  The headers
# come from <source> either way: the host's /usr/include must not be on a
# cross compile's path, and libgtest-dev asks for the very googletest
# version it was built from.
function(zorbel_target_gtest source)
	if(TARGET GTest::gtest)
		return()
	endif()
	set(lib /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
	if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS ${lib}/libgtest.a
			AND EXISTS ${lib}/libgtest_main.a)
		find_package(Threads REQUIRED)
		add_library(GTest::gtest STATIC IMPORTED GLOBAL)
		set_target_properties(GTest::gtest PROPERTIES
			IMPORTED_LOCATION ${lib}/libgtest.a
			INTERFACE_INCLUDE_DIRECTORIES ${source}/googletest/include
			INTERFACE_LINK_LIBRARIES Threads::Threads)
		add_library(GTest::gtest_main STATIC IMPORTED GLOBAL)
		set_target_properties(GTest::gtest_main PROPERTIES
			IMPORTED_LOCATION ${lib}/libgtest_main.a
			INTERFACE_LINK_LIBRARIES GTest::gtest)
		message(STATUS "GoogleTest for ${CMAKE_SYSTEM_PROCESSOR}: ${lib}/libgtest.a")
		return()
	endif()
	set(BUILD_GMOCK OFF)
	set(INSTALL_GTEST OFF)
	add_subdirectory(${source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()
