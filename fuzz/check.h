// What a fuzz target does when a property fails: names it and aborts, so that
// libFuzzer reports the input as a finding and saves it.
#ifndef CONNECT_FUZZ_CHECK_H_
#define CONNECT_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

#endif  // CONNECT_FUZZ_CHECK_H_
