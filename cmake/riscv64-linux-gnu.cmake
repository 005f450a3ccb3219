# RISC-V Linux programs (cmake/zorbel_platforms.cmake: Linux-riscv64).
set(ZORBEL_CROSS Linux-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
