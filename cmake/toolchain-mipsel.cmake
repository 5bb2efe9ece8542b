# 32-bit MIPS, little-endian (MediaTek's MT7621 and MT7628, most ramips
# routers), without an FPU, for the fully static build (MuslToolchain.cmake).
# Programs built for the target run under the toolchain's qemu-user as a
# 24KEc, which has no FPU and, like the routers' kernels, kills a program
# that executes an FPU instruction.
set(connect_triple mipsel-linux-musl)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CONNECT_TOOLCHAIN}/bin/qemu-mipsel -cpu 24KEc)
include(${CMAKE_CURRENT_LIST_DIR}/MuslToolchain.cmake)
