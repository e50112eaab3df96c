# 32-bit ARM (armhf, the phone's target) with Debian's cross compiler; tests run under
# qemu-user with the target's libraries from the cross sysroot.
set(LUMEN_TARGET_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(LUMEN_TARGET_QEMU qemu-arm)
# GCC 7 changed how some aggregates are passed on ARM and says so in a -Wpsabi note for
# every such call. It only matters when mixing objects from a GCC older than 7, which
# this build never does, so the note is switched off instead of being made an error.
set(LUMEN_TARGET_CXX_FLAGS "-Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
