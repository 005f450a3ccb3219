# Read by cpack before it builds or stages anything: a build that cannot
# name its commit and its time packs no archive, which would claim both.
if(CPACK_ZORBEL_UNPACKABLE)
	message(FATAL_ERROR "${CPACK_ZORBEL_UNPACKABLE}")
endif()
