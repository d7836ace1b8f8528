# Cross build for the phone's processor: 32-bit ARMv7-A, Thumb-2, NEON, hard float.
# Debian's cross toolchain (crossbuild-essential-armhf) and the :armhf
# development packages in the multiarch folders; test programs run under
# qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(_triple arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${_triple})

# 64-bit file offsets and inode numbers: without them stat() and readdir() on a
# host file system with large inode numbers fail with EOVERFLOW.
set(_arch_flags "-march=armv7-a -mthumb -mfpu=neon -mfloat-abi=hard -D_FILE_OFFSET_BITS=64")
set(CMAKE_C_FLAGS_INIT "${_arch_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_arch_flags}")

# Headers and libraries of the target come from the multiarch folders of the
# host's own root; programs (javac, python3, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${_triple}/pkgconfig:/usr/share/pkgconfig)

find_program(QEMU_ARM qemu-arm REQUIRED)
# No -L: the loader and libraries come from the :armhf packages (libc6:armhf),
# the same release the multiarch folders hold; the cross toolchain's own older
# libc copy crashes threaded programs under the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM})
