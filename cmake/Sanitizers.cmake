# A checking build: -DCONNECT_SANITIZE=address,undefined (any list that
# -fsanitize= takes) instruments every target, the tests included. A report
# ends the program at once, so that no test can pass over it.
set(CONNECT_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(CONNECT_SANITIZE)
  set(sanitize_flags -fsanitize=${CONNECT_SANITIZE} -fno-sanitize-recover=all
                     -fno-omit-frame-pointer)
  add_compile_options(${sanitize_flags})
  add_link_options(${sanitize_flags})
  # libstdc++'s checks catch an index past a container's size but inside its
  # capacity, memory the sanitizers take as valid.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()
