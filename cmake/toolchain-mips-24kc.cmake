# 32-bit MIPS, big-endian (Qualcomm Atheros's ath79 routers, Lantiq's, most
# of Realtek's), without an FPU and with MIPS16e (the cores of OpenWrt's
# 24kc and 34kc architectures), for the fully static build
# (MuslToolchain.cmake): the C libraries are MIPS16e code, a third smaller,
# by the toolchain's mips16/ compiler. Programs built for the target run
# under the toolchain's qemu-user as a 24Kc, which has MIPS16e and no FPU.
set(connect_triple mips-linux-musl)
set(connect_c_dir mips16)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CONNECT_TOOLCHAIN}/bin/qemu-mips -cpu 24Kc)
include(${CMAKE_CURRENT_LIST_DIR}/MuslToolchain.cmake)
