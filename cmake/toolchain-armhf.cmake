# 32-bit ARM (Debian armhf) with Debian's cross compiler. Target libraries are
# the armhf multiarch packages, so the sysroot is / and pkg-config is the
# armhf one. Programs built for the target run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# GCC notes where GCC 7.1 changed how ARM passes some arguments; everything
# here is built by one compiler, so the note only hides real warnings.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
