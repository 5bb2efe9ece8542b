// A plain UTF-8 decoder for the fuzz targets' oracles, written apart from the
// connector's own so that both do not share a mistake.
#ifndef CONNECT_FUZZ_UTF8_H_
#define CONNECT_FUZZ_UTF8_H_

#include <cstddef>
#include <string_view>

struct Decoded {
  bool valid;         // a well-formed sequence: not overlong, no surrogate, <= U+10FFFF
  char32_t code;      // the code point when valid
  std::size_t bytes;  // its length when valid, 1 otherwise
};

// Decodes the code point `text` starts with, which must not be empty.
inline Decoded decodeUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80   ? 1
                       : lead < 0xC0 ? 0
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF8 ? 4
                                     : 0;
  if (length == 0 || length > text.size()) return {false, 0, 1};
  char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {false, 0, 1};
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < kSmallest[length] || surrogate || code > 0x10FFFF) return {false, 0, 1};
  return {true, code, length};
}

inline bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const Decoded decoded = decodeUtf8(text);
    if (!decoded.valid) return false;
    text.remove_prefix(decoded.bytes);
  }
  return true;
}

#endif  // CONNECT_FUZZ_UTF8_H_
