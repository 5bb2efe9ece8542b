# Build-time settings of the connector: the gateway it talks to and the
# contact lines of its usage text. They are compiled in; nothing at run time
# changes them.
set(GATEWAY_URL "https://gateway.zrq.edu.cn/cas/DUVClient"
    CACHE STRING "Gateway endpoint the connector posts to")
set(SUPPORT_EMAIL "gateway@zrq.edu.cn"
    CACHE STRING "Support contact address shown in the usage text")
set(CLOSING_NOTICE "Copyright (c) ZRQ Network Center. All rights reserved."
    CACHE STRING "Last line of the usage text")

# C string literal bodies of the settings above, for settings.h.in.
foreach(name GATEWAY_URL SUPPORT_EMAIL CLOSING_NOTICE)
  string(REPLACE "\\" "\\\\" escaped "${${name}}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  set(${name}_LITERAL "${escaped}")
endforeach()
