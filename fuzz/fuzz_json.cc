// The reply decoder and the value text, on any bytes. Besides not crashing: a
// document is accepted exactly when a validator written apart finds it valid
// JSON within the decoder's depth and number range, every decoded string is
// valid UTF-8, and the text of every number, and of the double the first
// eight input bytes make, reads back as the same double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "json.h"
#include "utf8.h"
#include "value_text.h"

using gateway::formatNumber;
using gateway::valueText;

namespace {

// A recursive-descent reading of the JSON grammar (RFC 8259) over bytes: any
// byte from 0x20 up may stand in a string, as the decoder keeps invalid UTF-8.
class Validator {
 public:
  explicit Validator(std::string_view text) : text_(text) {}

  // The outermost container counts as depth 1. The whole text must be used up: "1 2" fails because
  // pos_ stops before the 2.
  bool valid() {
    space();
    if (!value(1)) return false;
    space();
    return pos_ == text_.size();
  }
  // Both flags explain a verdict and are read after valid() has run. A document that is too deep
  // makes valid() false too, while a number out of range leaves it true.
  bool tooDeep() const { return tooDeep_; }
  bool outOfRange() const { return outOfRange_; }

 private:
  // The end reads as -1, which equals no byte, so callers need no bounds check of their own. Bytes
  // are widened unsigned, or 0xFF would look like the end.
  int next() const {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  }
  bool eat(char c) {
    if (next() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }
  void space() {
    while (next() == ' ' || next() == '\t' || next() == '\n' || next() == '\r') ++pos_;
  }
  // substr() cuts the piece short at the end of the text, so a truncated "tru" compares unequal
  // instead of reading past it.
  bool word(std::string_view w) {
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  // The limit applies to containers alone, so a scalar may sit inside one at depth kMaxDepth.
  // Refusing before the call also bounds this validator's own recursion.
  bool value(int depth) {
    if (next() == '[' || next() == '{') {
      if (depth > json::kMaxDepth) {
        tooDeep_ = true;
        return false;
      }
      return next() == '[' ? array(depth) : object(depth);
    }
    if (next() == '"') return string();
    if (next() == '-' || (next() >= '0' && next() <= '9')) return number();
    return word("true") || word("false") || word("null");
  }

  // Entered on the "[" that value() has only looked at. After a comma a value must follow, so
  // "[1,]" fails when value() meets the "]".
  bool array(int depth) {
    ++pos_;
    space();
    if (eat(']')) return true;
    do {
      space();
      if (!value(depth + 1)) return false;
      space();
    } while (eat(','));
    return eat(']');
  }

  // Works like array(), with a string and a colon before each value. Repeated keys pass, since the
  // grammar does not forbid them.
  bool object(int depth) {
    ++pos_;
    space();
    if (eat('}')) return true;
    do {
      space();
      if (!string()) return false;
      space();
      if (!eat(':')) return false;
      space();
      if (!value(depth + 1)) return false;
      space();
    } while (eat(','));
    return eat('}');
  }

  bool string() {
    if (!eat('"')) return false;
    for (;;) {
      const int c = next();
      // One test refuses raw control bytes and the end of the text, which is -1.
      if (c < 0x20) return false;
      ++pos_;
      if (c == '"') return true;
      if (c == '\\' && !escape()) return false;
    }
  }

  bool escape() {
    const int c = next();
    // A zero byte must be refused here: strchr() below would find the terminator of its list and
    // take it for a valid escape.
    if (c <= 0) return false;
    ++pos_;
    if (c == 'u') return hex4();
    return std::strchr("\"\\/bfnrt", c) != nullptr;
  }

  bool hex4() {
    for (int i = 0; i < 4; ++i, ++pos_) {
      const int c = next();
      const bool hex =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    }
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (next() >= '0' && next() <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    const std::size_t start = pos_;
    eat('-');
    // A leading zero stands alone: in "01" the number ends after the 0, and the 1 is left for the
    // caller to refuse.
    if (!eat('0') && !digits()) return false;
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    // strtod() needs a terminated string, which a view into the input is not.
    const std::string text(text_.substr(start, pos_ - start));
    // Overflow, as in 1e999, gives infinity. The number is still good grammar, so parsing goes on
    // and only the flag records it.
    if (std::isinf(std::strtod(text.c_str(), nullptr))) outOfRange_ = true;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool tooDeep_ = false;
  bool outOfRange_ = false;
};

// The text of `number` reads back as the same double, sign of zero included.
void requireRoundTrip(double number) {
  const std::string text = formatNumber(number);
  const double back = std::strtod(text.c_str(), nullptr);
  // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
  require(std::memcmp(&back, &number, sizeof number) == 0,
          "a number's text reads back as the same double");
}

void checkValue(const json::Value& value) {
  switch (value.kind) {
    case json::Value::Kind::Number:
      requireRoundTrip(value.number);
      break;
    case json::Value::Kind::String:
      require(isValidUtf8(value.string), "a decoded string is valid UTF-8");
      break;
    case json::Value::Kind::Array:
      for (const json::Value& element : value.array) checkValue(element);
      break;
    case json::Value::Kind::Object:
      for (const auto& [key, member] : value.object) {
        require(isValidUtf8(key), "a decoded key is valid UTF-8");
        checkValue(member);
      }
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<json::Value> value = json::decode(text);
  Validator validator(text);
  const bool valid = validator.valid();
  const bool inReach = !validator.tooDeep() && !validator.outOfRange();
  // Together the two checks state an equivalence: the first catches a decoder that accepts too
  // much, the second one that refuses too much.
  require(!value || (valid && inReach), "an accepted document is valid JSON");
  require(value || !valid || !inReach, "valid JSON within reach is accepted");
  if (value) {
    checkValue(*value);
    require(isValidUtf8(valueText(*value)), "a value's text is valid UTF-8");
    const bool objectLike = value->kind == json::Value::Kind::Object ||
                            value->kind == json::Value::Kind::Null;
    require(json::decodeObject(text).has_value() == objectLike,
            "a reply is an object or null");
  }
  double raw;
  if (size >= sizeof raw) {
    // Copying avoids a misaligned read. These bits reach doubles that JSON text in the input would
    // seldom spell; infinities and NaNs are skipped.
    std::memcpy(&raw, data, sizeof raw);
    if (std::isfinite(raw)) requireRoundTrip(raw);
  }
  return 0;
}
