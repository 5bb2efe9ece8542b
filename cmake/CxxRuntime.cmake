# connect_cxx_runtime: linked by each program, it links the C++ runtime in.
# As shared libraries, libstdc++ and libgcc_s cost every run more to map and
# relocate (2 million instructions, a megabyte of memory) than the program
# uses of them. Of the runtime's files only the functions the program reaches
# are kept, a third of the binary less. A sanitizer build keeps them shared,
# for the sanitizers to take over operator new and delete.
add_library(connect_cxx_runtime INTERFACE)
# A fully static build (-static) links every library in anyway, with
# whichever C++ runtime its toolchain has.
if(CONNECT_STATIC)
  target_link_options(connect_cxx_runtime INTERFACE -Wl,--gc-sections)
elseif(NOT CONNECT_SANITIZE)
  target_link_options(connect_cxx_runtime INTERFACE
    -static-libstdc++ -static-libgcc -Wl,--gc-sections)
endif()
