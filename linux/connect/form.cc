/*
 * Turns a form into the body of a POST in one pass over its pairs, escaping names and values alike
 * into a single string reserved at its largest possible size.
 */
#include "form.h"

namespace gateway {
namespace {

bool keptAsIs(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}

void appendEscaped(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that a byte from 0x80 up gives table indexes 0 to 15 below: 0xE9 becomes "%E9".
  for (unsigned char c : text) {
    if (keptAsIs(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Room for the whole body up front: growing it would leave freed copies of
// the password behind.
std::size_t largestBody(const Form& form) {
  std::size_t size = 0;
  for (const auto& [name, value] : form) size += 3 * (name.size() + value.size()) + 2;
  return size;
}

}  // namespace

std::string encodeForm(const Form& form) {
  std::string body;
  body.reserve(largestBody(form));
  for (const auto& [name, value] : form) {
    // Each pair adds at least its "=", so the body is empty only before the first.
    if (!body.empty()) body += '&';
    appendEscaped(name, body);
    body += '=';
    appendEscaped(value, body);
  }
  return body;
}

}  // namespace gateway
