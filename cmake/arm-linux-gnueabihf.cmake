# 32-bit ARM Linux programs, hard float (cmake/zorbel_platforms.cmake: Linux-armhf).
set(ZORBEL_CROSS Linux-armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
