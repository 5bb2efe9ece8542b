# Platform code lives in whole files named after the platform.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CONNECT_PLATFORM_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/interface_linux.cc ${CMAKE_CURRENT_SOURCE_DIR}/mac_linux.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/secrets_linux.cc)
else()
  message(FATAL_ERROR "The connector lists network interfaces on Linux only")
endif()
