# 32-bit ARM, Debian's armel ABI (ARMv5TE, soft float), with Debian's cross
# compiler and its own C library; for the fully static build, which brings
# every other library itself. Programs built for the target run under
# qemu-user as the oldest CPU of a Raspberry Pi (ARMv6, arm1176).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# The cross C library is not under /usr/lib/arm-linux-gnueabi, where CMake
# would find the architecture's name.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176)
# GCC notes where GCC 7.1 changed how ARM passes some arguments; everything
# here is built by one compiler, so the note only hides real warnings.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
