# arm64 Linux programs (cmake/zorbel_platforms.cmake: Linux-aarch64).
set(ZORBEL_CROSS Linux-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
