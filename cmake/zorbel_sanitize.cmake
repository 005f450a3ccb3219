# zorbel_sanitize(<target>...): the test tools built with the sanitizers
# named in ZORBEL_SANITIZE (for example address,undefined), and stopped at
# their first report.  The levels are never given them: what ships is
# built as it ships, and the tools that read, run and call it are checked.
set(ZORBEL_SANITIZE "" CACHE STRING
	"Sanitizers for the test tools (not the levels), as -fsanitize= takes them")
function(zorbel_sanitize)
	if(NOT ZORBEL_SANITIZE)
		return()
	endif()
	foreach(target IN LISTS ARGN)
		# And libstdc++'s checks of its own preconditions (back() of an
		# empty string, an index past the end), which the sanitizers see
		# inside its inline code on one release and not on another.
		target_compile_options(${target} PRIVATE -fsanitize=${ZORBEL_SANITIZE}
			-fno-sanitize-recover=all -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
		target_link_options(${target} PRIVATE -fsanitize=${ZORBEL_SANITIZE})
	endforeach()
endfunction()
