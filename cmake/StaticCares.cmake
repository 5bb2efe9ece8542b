# c-ares, as the fully static build makes it for libcurl (StaticLibraries.cmake),
# for the connector's own lookups through an interface (linux/connect/lookup.h).
# A module of its own, so that linking it changes nothing in how the
# libraries are built, nor the key they are kept under (StaticCache.cmake).
# Defines c-ares::cares; included after StaticLibraries.cmake.
add_library(c-ares::cares STATIC IMPORTED)
set_target_properties(c-ares::cares PROPERTIES
  IMPORTED_LOCATION ${CONNECT_DEPS}/lib/libcares.a
  INTERFACE_INCLUDE_DIRECTORIES ${CONNECT_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS CARES_STATICLIB)
add_dependencies(c-ares::cares cares_static)
