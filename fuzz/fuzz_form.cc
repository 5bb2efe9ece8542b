// The form encoding, on forms made of the input: NUL bytes separate the
// fields, taken in turn as names and values. Besides not crashing: the body
// holds only the bytes the encoding allows, and a decoder written apart gives
// the form back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "form.h"

using gateway::encodeForm;
using gateway::Form;

namespace {

Form formOf(std::string_view input) {
  Form form;
  bool name = true;
  for (;;) {
    const std::size_t end = input.find('\0');
    const std::string field(input.substr(0, end));
    if (name) {
      form.emplace_back(field, "");
    } else {
      form.back().second = field;
    }
    name = !name;
    if (end == std::string_view::npos) return form;
    input.remove_prefix(end + 1);
  }
}

bool keptAsIs(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}

int upperHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value; nullopt for a byte the encoding never writes or
// an escape that is not "%" and two upper-case hex digits.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (keptAsIs(text[i])) {
      out += text[i];
    } else if (text[i] == '%' && i + 2 < text.size() && upperHex(text[i + 1]) >= 0 &&
               upperHex(text[i + 2]) >= 0) {
      out += static_cast<char>(upperHex(text[i + 1]) * 16 + upperHex(text[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Splits the body at "&" into pairs and each pair at its "=".
std::optional<Form> decodeForm(std::string_view body) {
  Form form;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto name = unescape(pair.substr(0, equals));
    const auto value = unescape(pair.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    form.emplace_back(*name, *value);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
  }
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Form form = formOf(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::optional<Form> back = decodeForm(encodeForm(form));
  require(back.has_value(), "the body holds only what the encoding writes");
  require(*back == form, "decoding the body gives the form back");
  return 0;
}
