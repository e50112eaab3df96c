# Shared part of the target toolchain files: Debian's <triple>-gcc/g++ and binutils,
# the target's C library in /usr/<triple>, programs run through qemu-user with that
# directory as its library root. Included by armhf.cmake and aarch64.cmake after they
# set LUMEN_TARGET_TRIPLE, CMAKE_SYSTEM_PROCESSOR, LUMEN_TARGET_QEMU and
# LUMEN_TARGET_CXX_FLAGS.
set(CMAKE_SYSTEM_NAME Linux)
set(LUMEN_TARGET_SYSROOT /usr/${LUMEN_TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${LUMEN_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMEN_TARGET_TRIPLE}-g++)
set(CMAKE_AR ${LUMEN_TARGET_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${LUMEN_TARGET_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${LUMEN_TARGET_TRIPLE}-nm CACHE FILEPATH "")
set(CMAKE_STRIP ${LUMEN_TARGET_TRIPLE}-strip CACHE FILEPATH "")
string(APPEND CMAKE_C_FLAGS_INIT " ${LUMEN_TARGET_CXX_FLAGS}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${LUMEN_TARGET_CXX_FLAGS}")

# Target packages (GoogleTest built for the target, an installed liblumen in the
# packaging test) are found under the roots given with -DCMAKE_FIND_ROOT_PATH, then in
# the cross sysroot; programs (python3, the shell tools) are the host's.
list(APPEND CMAKE_FIND_ROOT_PATH ${LUMEN_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs, gtest_discover_tests and try_run go through the emulator. -L makes the
# target's dynamic loader and libraries come from the sysroot. G_SLICE=always-malloc:
# qemu-user's translator allocates from GLib's slice allocator, whose lock a fork does
# not reset; a child forked while another thread held it hung in its first translation.
# With the allocator on malloc, the C library's fork handling covers that lock too.
set(CMAKE_CROSSCOMPILING_EMULATOR env G_SLICE=always-malloc ${LUMEN_TARGET_QEMU} -L
                                  ${LUMEN_TARGET_SYSROOT})
