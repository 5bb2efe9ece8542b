# 32-bit MIPS, little-endian (MediaTek's MT7621 and MT7628, most ramips
# routers), without an FPU and with MIPS16e (the cores of OpenWrt's 24kc, 34kc and
# 74kc architectures), for the fully static build (MuslToolchain.cmake): the
# C libraries are MIPS16e code, a third smaller, by the toolchain's mips16/
# compiler. Programs built for the target run under the toolchain's
# qemu-user as a 24KEc, which has MIPS16e and no FPU.
set(connect_triple mipsel-linux-musl)
set(connect_c_dir mips16)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CONNECT_TOOLCHAIN}/bin/qemu-mipsel -cpu 24KEc)
include(${CMAKE_CURRENT_LIST_DIR}/MuslToolchain.cmake)
