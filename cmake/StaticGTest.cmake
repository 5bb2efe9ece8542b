# GoogleTest for a cross build that has no target package of it (the armel
# static build): built from the source Debian's googletest package ships.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main)
  target_compile_options(${target} PRIVATE -w)  # not this project's code to warn about
endforeach()
if(NOT TARGET GTest::gtest_main)  # newer GoogleTest names it itself
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
