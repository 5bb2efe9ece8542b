// Written by hand: no standard C++ facility quotes text with these escapes,
// which keep a line printable and every byte of the text recoverable.
#include "quote.h"

#include "unicode.h"

namespace gateway {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends the lowest `digits` hex digits of `value`, most significant first.
void appendHex(char32_t value, int digits, std::string& out) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xFu];
  }
}

// The letter of the short escape for `code`, or 0 if it has none.
char shortEscape(char32_t code) {
  switch (code) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// Appends the escape for a valid code point that is not printable.
void appendCodeEscape(char32_t code, std::string& out) {
  if (const char letter = shortEscape(code)) {
    out += '\\';
    out += letter;
  } else if (code < 0x10000) {
    out += "\\u";
    appendHex(code, 4, out);
  } else {
    out += "\\U";
    appendHex(code, 8, out);
  }
}

// Appends one decoded rune whose bytes are `bytes`.
void appendRune(unicode::Rune rune, std::string_view bytes, std::string& out) {
  if (rune.code == unicode::kReplacement && rune.size == 1) {
    out += "\\x";
    appendHex(static_cast<unsigned char>(bytes[0]), 2, out);
  } else if (rune.code == '"' || rune.code == '\\') {
    out += '\\';
    out += static_cast<char>(rune.code);
  } else if (unicode::isPrintable(rune.code)) {
    out += bytes;
  } else {
    appendCodeEscape(rune.code, out);
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const unicode::Rune rune = unicode::decodeFirst(text);
    appendRune(rune, text.substr(0, rune.size), out);
    text.remove_prefix(rune.size);
  }
  out += '"';
  return out;
}

// Every escape is longer than what it stands for, so only text with none
// comes out just two quotes longer.
std::string quoteIfNeeded(std::string_view text) {
  std::string quoted = quote(text);
  return quoted.size() == text.size() + 2 ? std::string(text) : quoted;
}

std::string quoteIfUnprintable(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const unicode::Rune rune = unicode::decodeFirst(rest);
    bool invalid = rune.code == unicode::kReplacement && rune.size == 1;
    if (invalid || !unicode::isPrintable(rune.code)) return quote(text);
    rest.remove_prefix(rune.size);
  }
  return std::string(text);
}

}  // namespace gateway
