// The one way the program owns a C library's handle: a std::unique_ptr that
// gives it back through the library's own release function, on every path.
#ifndef CONNECT_OWNER_H_
#define CONNECT_OWNER_H_

#include <memory>

namespace gateway {

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

// Owns a T* that `Release` gives back.
template <typename T, auto Release>
using Owner = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace gateway

#endif  // CONNECT_OWNER_H_
