// The trimming of a typed password, on any bytes. Besides not crashing: the
// result is the input from its first to its last code point that is not
// white space, as a decoder and a White_Space list written apart find them,
// and trimming it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "unicode.h"
#include "utf8.h"

namespace {

// The Unicode White_Space property (PropList.txt).
bool isWhiteSpace(char32_t code) {
  static constexpr char32_t kSpaces[] = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t space : kSpaces) {
    if (code == space) return true;
  }
  return false;
}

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string trimmed = unicode::trimSpace(input);
  require(trimmed == expectedTrim(input),
          "only white space code points at either end are removed");
  require(unicode::trimSpace(trimmed) == trimmed, "trimming is idempotent");
  return 0;
}
