# 32-bit MIPS, big-endian (Qualcomm Atheros's ath79 routers, Lantiq's),
# without an FPU, for the fully static build (MuslToolchain.cmake). Programs
# built for the target run under the toolchain's qemu-user as a 24Kc, which
# has no FPU and, like the routers' kernels, kills a program that executes
# an FPU instruction.
set(connect_triple mips-linux-musl)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CONNECT_TOOLCHAIN}/bin/qemu-mips -cpu 24Kc)
include(${CMAKE_CURRENT_LIST_DIR}/MuslToolchain.cmake)
