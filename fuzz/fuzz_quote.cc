// The quoting of error lines, on any bytes. Besides not crashing: the text
// starts and ends with a quote, holds nothing but printable ASCII and
// printable UTF-8 (as the C library's wide-character tables judge it), and an
// unquoting written apart gives the input back; text left as it is when
// nothing needs escaping is printable too.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "quote.h"
#include "utf8.h"

using gateway::quote;
using gateway::quoteIfNeeded;
using gateway::quoteIfUnprintable;

namespace {

// Stops at the first malformed sequence or unprintable code point; empty text passes. The answer
// for non-ASCII depends on the locale set in LLVMFuzzerInitialize.
bool isPrintableText(std::string_view text) {
  while (!text.empty()) {
    const Decoded decoded = decodeUtf8(text);
    if (!decoded.valid) return false;
    const bool ascii = decoded.code < 0x80;
    if (ascii && (decoded.code < 0x20 || decoded.code == 0x7F)) return false;
    if (!ascii && !std::iswprint(static_cast<wint_t>(decoded.code))) return false;
    text.remove_prefix(decoded.bytes);
  }
  return true;
}

// Upper-case digits are refused, so an escape written with them fails the round trip.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads exactly `digits` characters and ignores what follows them. Eight digits fill 32 bits, so
// the value cannot overflow.
std::optional<char32_t> readHex(std::string_view text, std::size_t digits) {
  if (text.size() < digits) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which unescape() ensures. For U+00E9,
// 0xE9 >> 6 is 3 and gives 0xC3, and the low six bits, 0x29, give 0xA9.
void appendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes one escape after its backslash onto `out`; returns how many bytes
// it took, or 0 if it is not one quote() writes.
std::size_t unescape(std::string_view text, std::string& out) {
  // The two strings pair up by index and must keep the same order: "n" is at 3, and so is the
  // newline.
  static constexpr std::string_view kLetters = "abfnrtv";
  static constexpr std::string_view kControls = "\a\b\f\n\r\t\v";
  if (text.empty()) return 0;
  const char letter = text[0];
  if (letter == '"' || letter == '\\') {
    out += letter;
    return 1;
  }
  if (const std::size_t i = kLetters.find(letter); i != std::string_view::npos) {
    out += kControls[i];
    return 1;
  }
  const std::size_t digits = letter == 'x'   ? 2
                             : letter == 'u' ? 4
                             : letter == 'U' ? 8
                                             : 0;
  const std::optional<char32_t> value =
      digits ? readHex(text.substr(1), digits) : std::nullopt;
  if (!value) return 0;
  const bool surrogate = *value >= 0xD800 && *value <= 0xDFFF;
  if (letter == 'x') {
    out += static_cast<char>(*value);
  } else if (!surrogate && *value <= 0x10FFFF) {
    appendUtf8(*value, out);
  } else {
    return 0;
  }
  return 1 + digits;
}

// The text between the quotes, unescaped; nullopt if it is not quoted text.
std::optional<std::string> unquote(std::string_view quoted) {
  // The size test keeps a lone quote from serving as both ends, and keeps the length below from
  // wrapping round.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
    return std::nullopt;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  while (!body.empty()) {
    const char c = body[0];
    body.remove_prefix(1);
    // A bare quote inside would end the text early, so it must have been escaped.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the very end leaves an empty body, for which unescape() returns 0.
    const std::size_t used = unescape(body, out);
    if (used == 0) return std::nullopt;
    body.remove_prefix(used);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A program starts in the "C" locale, whose tables do not serve for judging non-ASCII
  // characters, so this must come before the first iswprint().
  require(std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr, "the C.UTF-8 locale exists");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = quote(input);
  require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
          "the text starts and ends with a quote");
  require(isPrintableText(quoted), "the text is printable ASCII and printable UTF-8");
  const std::optional<std::string> back = unquote(quoted);
  require(back.has_value(), "the text is quoted text");
  require(*back == input, "unquoting gives the input back");
  const std::string shown = quoteIfNeeded(input);
  // Every escape is longer than what it replaces, so only the two quotes are added when nothing
  // was escaped. The three bytes a"b become six, not five, and so must be shown quoted.
  const bool asItIs = quoted.size() == input.size() + 2;
  require(shown == (asItIs ? std::string(input) : quoted),
          "text is quoted if and only if quoting escapes something");
  require(isPrintableText(shown), "text as it is or quoted is printable");
  const std::string inLine = quoteIfUnprintable(input);
  // Either form is accepted here; the check below rules out the plain one when it is unprintable.
  require(inLine == input || inLine == quoted, "text is shown as it is or quoted");
  require(isPrintableText(inLine), "text shown in a line is printable");
  return 0;
}
