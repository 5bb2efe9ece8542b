// Written by hand: a Unicode library is far larger than these few facts and rules.
#include "unicode.h"

#include <algorithm>

namespace unicode {
namespace {

constexpr Rune kInvalid = {kReplacement, 1};

// The range the second byte of a sequence must fall in, by its leading byte;
// the narrowed ranges exclude overlong forms, surrogates and values above
// U+10FFFF.
struct Lead {
  std::size_t size;  // 0 for a byte that cannot start a sequence
  unsigned char low;
  unsigned char high;
};

Lead leadOf(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The payload bits of a leading byte of a sequence of `size` bytes.
char32_t leadBits(unsigned char byte, std::size_t size) { return byte & (0x7Fu >> size); }

// Decodes a multi-byte sequence starting at text[0], which is not ASCII.
Rune decodeSequence(std::string_view text) {
  const Lead lead = leadOf(static_cast<unsigned char>(text[0]));
  if (lead.size == 0 || text.size() < lead.size) return kInvalid;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < lead.low || second > lead.high) return kInvalid;
  char32_t code = leadBits(static_cast<unsigned char>(text[0]), lead.size);
  for (std::size_t i = 1; i < lead.size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) return kInvalid;
    code = (code << 6) | (byte & 0x3Fu);
  }
  return {code, lead.size};
}

// The high bits of a leading byte, by the size of its sequence.
constexpr unsigned char kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};

bool isSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

}  // namespace

Rune decodeFirst(std::string_view text) {
  if (text.empty()) return {kReplacement, 0};
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {first, 1};
  return decodeSequence(text);
}

Rune decodeLast(std::string_view text) {
  if (text.empty()) return {kReplacement, 0};
  // A sequence is at most four bytes, so its start is among the last four.
  std::size_t start = text.size() - 1;
  const std::size_t limit = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > limit && isContinuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const Rune rune = decodeFirst(text.substr(start));
  if (start + rune.size != text.size()) return kInvalid;
  return rune;
}

void appendUtf8(char32_t code, std::string& out) {
  if (isSurrogate(code) || code > 0x10FFFF) code = kReplacement;
  if (code < 0x80) {
    out += static_cast<char>(code);
    return;
  }
  const std::size_t size = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  out += static_cast<char>(kLeadMarks[size] | (code >> (6 * (size - 1))));
  for (std::size_t i = size - 1; i > 0; --i) {
    out += static_cast<char>(0x80u | ((code >> (6 * (i - 1))) & 0x3Fu));
  }
}

bool isPrintable(char32_t code) {
  if (code < 0x80) return code >= 0x20 && code < 0x7F;
  const Range* end = kPrintableRanges + kPrintableRangeCount;
  const Range* range = std::upper_bound(
      kPrintableRanges, end, code,
      [](char32_t value, const Range& candidate) { return value < candidate.first; });
  return range != kPrintableRanges && code <= (range - 1)->last;
}

bool isWhiteSpace(char32_t code) {
  switch (code) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return code >= 0x2000 && code <= 0x200A;
  }
}

std::string trimSpace(std::string_view text) {
  while (!text.empty()) {
    Rune rune = decodeFirst(text);
    if (!isWhiteSpace(rune.code)) break;
    text.remove_prefix(rune.size);
  }
  while (!text.empty()) {
    Rune rune = decodeLast(text);
    if (!isWhiteSpace(rune.code)) break;
    text.remove_suffix(rune.size);
  }
  return std::string(text);
}

}  // namespace unicode
