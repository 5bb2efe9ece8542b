# Platform code lives in whole files named after the platform.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CONNECT_PLATFORM_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/mac_linux.cc ${CMAKE_CURRENT_SOURCE_DIR}/secrets_linux.cc)
else()
  message(FATAL_ERROR "The connector lists network interfaces on Linux only")
endif()

# 32-bit glibc's readdir() fails with EOVERFLOW when the kernel hands it a
# 64-bit directory offset (a 64-bit kernel under qemu-user does, and so do
# some filesystems), which would hide a certificate directory's files. 64-bit
# file offsets and inode numbers avoid that; 64-bit targets have them anyway.
add_compile_definitions(_FILE_OFFSET_BITS=64)
