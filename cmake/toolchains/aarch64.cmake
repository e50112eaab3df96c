# 64-bit ARM (aarch64, newer devices) with Debian's cross compiler; tests run under
# qemu-user with the target's libraries from the cross sysroot.
set(LUMEN_TARGET_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LUMEN_TARGET_QEMU qemu-aarch64)
set(LUMEN_TARGET_CXX_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
