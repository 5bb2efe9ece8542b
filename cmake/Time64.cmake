# On a 32-bit target glibc counts time in 32 bits unless told otherwise, and
# such a clock ends on 2038-01-19: from then on every certificate the
# connector checks looks not yet valid. Everything built here (the connector,
# its tests, and each library the static build brings) uses glibc's 64-bit
# time_t and, with it, 64-bit file offsets, which glibc requires for it.
# Those also keep 32-bit readdir() from failing with EOVERFLOW when the
# kernel hands it a 64-bit directory offset (a 64-bit kernel under qemu-user
# does, and so do some filesystems), which would hide a certificate
# directory's files. 64-bit targets have both anyway. The connector's code
# refuses to compile with a narrower time_t (tls.cc). Defines
# connect_time64_flags, the same for builds that take flags, not CMake's
# definitions.
set(connect_time64_flags "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(connect_time64_flags -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)
  add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)
endif()
