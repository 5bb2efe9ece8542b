#include "secrets.h"

#include <string.h>

namespace gateway {

void wipe(std::string& text) {
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

// The arguments are the process's own writable strings; the view is only
// how the option parser handed this part around.
void wipeArgument(std::string_view part) {
  explicit_bzero(const_cast<char*>(part.data()), part.size());
}

}  // namespace gateway
