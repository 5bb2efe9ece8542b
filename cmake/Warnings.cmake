# Warnings are on for every target; CI turns them into errors.
option(CONNECT_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
if(CONNECT_WERROR)
  add_compile_options(-Werror)
endif()
