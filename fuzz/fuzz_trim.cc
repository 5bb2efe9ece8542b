// The trimming of a typed password, on any bytes. Besides not crashing: the
// result is the input from its first to its last code point that is not
// white space, as a decoder written apart and the Unicode property list find
// them, and trimming it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "prop_list.h"
#include "unicode.h"
#include "utf8.h"

namespace {

// The Unicode White_Space property, as the property list gives it; read once.
const std::vector<bool>& whiteSpaces() {
  static const std::vector<bool> listed =
      prop_list::codePointsWith(UNICODE_PROP_LIST, "White_Space");
  return listed;
}

bool isWhiteSpace(char32_t code) { return whiteSpaces()[code]; }

// The bytes from the first to the last code point that is not white space.
std::string_view expectedTrim(std::string_view text) {
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded decoded = decodeUtf8(text.substr(pos));
    if (!decoded.valid || !isWhiteSpace(decoded.code)) {
      if (first == text.size()) first = pos;
      end = pos + decoded.bytes;
    }
    pos += decoded.bytes;
  }
  return first < end ? text.substr(first, end - first) : std::string_view();
}

}  // namespace

// Without the list there is no oracle: stop before any input is tried.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  require(whiteSpaces().size() == prop_list::kCodeSpace,
          "White_Space code points are read from " UNICODE_PROP_LIST);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string trimmed = unicode::trimSpace(input);
  require(trimmed == expectedTrim(input),
          "only white space code points at either end are removed");
  require(unicode::trimSpace(trimmed) == trimmed, "trimming is idempotent");
  return 0;
}
