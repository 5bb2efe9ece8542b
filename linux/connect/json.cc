// Written by hand: JSON libraries reject invalid UTF-8 that replies must keep as U+FFFD.
#include "json.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "unicode.h"

namespace json {
namespace {

using Kind = Value::Kind;

Value valueOf(Kind kind) {
  Value value;
  value.kind = kind;
  return value;
}

Value booleanValue(bool boolean) {
  Value value = valueOf(Kind::Bool);
  value.boolean = boolean;
  return value;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isHighSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDBFF; }

bool isLowSurrogate(char32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// The value of one hex digit, or -1.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit written by the four hex digits that `text` starts with.
std::optional<char32_t> readHex4(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  char32_t unit = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    unit = (unit << 4) | static_cast<char32_t>(digit);
  }
  return unit;
}

// The byte a one-letter escape stands for, or 0 for a letter that is not one.
char simpleEscape(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Converts text that matches the JSON number grammar, rounding correctly. A
// number too small for a double becomes zero of its sign (or the subnormal
// it rounds to); one too large for a double is an error. The C library's
// strtod rounds every decimal correctly, as the grammar's numbers are read
// in the C locale the program never leaves; it reads a whole string, hence
// the copy.
std::optional<double> toDouble(std::string_view number) {
  const std::string text(number);
  char* end = nullptr;
  const double result = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || std::isinf(result)) return std::nullopt;
  return result;
}

// An array or object still being read.
struct Open {
  Value value;
  std::string key;  // the key of the member whose value is read next
};

char closerOf(const Open& open) { return open.value.kind == Kind::Array ? ']' : '}'; }

// Adds `item` to `open`; a repeated key takes the later value.
void add(Open& open, Value item) {
  if (open.value.kind == Kind::Array) {
    open.value.array.push_back(std::move(item));
  } else {
    open.value.object.insert_or_assign(std::move(open.key), std::move(item));
  }
}

// Reads one JSON document. Nested containers are kept on an explicit stack
// rather than the call stack, so hostile nesting cannot overflow it.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  // The value that is the whole text, apart from white space around it.
  std::optional<Value> document();

 private:
  // The next byte, or -1 at the end of the text.
  int peek() const;
  // Consumes `c` if it is the next byte.
  bool take(char c);
  // Consumes `word` if the text continues with it.
  bool take(std::string_view word);
  void skipSpace();

  // Reads a value of any kind, however deeply nested.
  std::optional<Value> value();
  // Opens containers onto `stack` until a value is complete: a scalar or an
  // empty container.
  std::optional<Value> leaf(std::vector<Open>& stack);
  // Adds `item` to the innermost open container and closes each container
  // that ends after it, leaving the whole value in `item` once `stack` is
  // empty. Returns false on a syntax error.
  bool close(Value& item, std::vector<Open>& stack);
  // Reads a member's key and its colon into `open`.
  bool key(Open& open);

  std::optional<Value> scalar();
  std::optional<Value> stringValue();
  std::optional<Value> number();
  // Consumes one or more digits.
  bool digits();
  std::optional<std::string> string();
  // Decodes the escape at the backslash onto `out`.
  bool escape(std::string& out);
  // Decodes the four hex digits after "\u", and a low surrogate escape that
  // completes a high one, onto `out`.
  bool unicodeEscape(std::string& out);
  // The code point of a pair whose low half follows `high`, consumed, or
  // kReplacement with nothing consumed when none follows.
  char32_t completePair(char32_t high);
  // Copies one raw UTF-8 code point onto `out`; a bad byte becomes U+FFFD, as
  // decodeFirst() yields it for that byte alone.
  void copyRune(std::string& out);

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<Value> Decoder::document() {
  std::optional<Value> result = value();
  skipSpace();
  if (pos_ != text_.size()) return std::nullopt;
  return result;
}

int Decoder::peek() const {
  if (pos_ == text_.size()) return -1;
  return static_cast<unsigned char>(text_[pos_]);
}

bool Decoder::take(char c) {
  if (peek() != static_cast<unsigned char>(c)) return false;
  ++pos_;
  return true;
}

bool Decoder::take(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

void Decoder::skipSpace() {
  while (isSpace(peek())) ++pos_;
}

std::optional<Value> Decoder::value() {
  std::vector<Open> stack;
  for (;;) {
    std::optional<Value> item = leaf(stack);
    if (!item || !close(*item, stack)) return std::nullopt;
    if (stack.empty()) return item;
  }
}

std::optional<Value> Decoder::leaf(std::vector<Open>& stack) {
  for (;;) {
    skipSpace();
    const bool array = peek() == '[';
    if (!array && peek() != '{') return scalar();
    if (stack.size() == kMaxDepth) return std::nullopt;
    ++pos_;
    stack.push_back({valueOf(array ? Kind::Array : Kind::Object), {}});
    skipSpace();
    if (take(closerOf(stack.back()))) {
      Value empty = std::move(stack.back().value);
      stack.pop_back();
      return empty;
    }
    if (!array && !key(stack.back())) return std::nullopt;
  }
}

bool Decoder::close(Value& item, std::vector<Open>& stack) {
  while (!stack.empty()) {
    Open& open = stack.back();
    add(open, std::move(item));
    skipSpace();
    if (take(',')) return open.value.kind == Kind::Array || key(open);
    if (!take(closerOf(open))) return false;
    item = std::move(open.value);
    stack.pop_back();
  }
  return true;
}

bool Decoder::key(Open& open) {
  skipSpace();
  std::optional<std::string> name = string();
  if (!name) return false;
  open.key = std::move(*name);
  skipSpace();
  return take(':');
}

std::optional<Value> Decoder::scalar() {
  if (peek() == '"') return stringValue();
  if (peek() == '-' || isDigit(peek())) return number();
  if (take("null")) return valueOf(Kind::Null);
  if (take("true")) return booleanValue(true);
  if (take("false")) return booleanValue(false);
  return std::nullopt;
}

std::optional<Value> Decoder::stringValue() {
  std::optional<std::string> text = string();
  if (!text) return std::nullopt;
  Value value = valueOf(Kind::String);
  value.string = std::move(*text);
  return value;
}

std::optional<Value> Decoder::number() {
  const std::size_t start = pos_;
  take('-');
  if (!take('0') && !digits()) return std::nullopt;
  if (take('.') && !digits()) return std::nullopt;
  if (take('e') || take('E')) {
    if (!take('+')) take('-');
    if (!digits()) return std::nullopt;
  }
  const std::optional<double> number = toDouble(text_.substr(start, pos_ - start));
  if (!number) return std::nullopt;
  Value value = valueOf(Kind::Number);
  value.number = *number;
  return value;
}

bool Decoder::digits() {
  const std::size_t start = pos_;
  while (isDigit(peek())) ++pos_;
  return pos_ > start;
}

std::optional<std::string> Decoder::string() {
  if (!take('"')) return std::nullopt;
  std::string out;
  for (;;) {
    const int c = peek();
    if (c < 0x20) return std::nullopt;  // the end of the text, or a control byte
    if (take('"')) return out;
    if (c == '\\') {
      if (!escape(out)) return std::nullopt;
    } else {
      copyRune(out);
    }
  }
}

bool Decoder::escape(std::string& out) {
  ++pos_;
  const int letter = peek();
  if (letter < 0) return false;
  ++pos_;
  if (letter == 'u') return unicodeEscape(out);
  const char byte = simpleEscape(static_cast<char>(letter));
  if (byte == 0) return false;
  out += byte;
  return true;
}

bool Decoder::unicodeEscape(std::string& out) {
  const std::optional<char32_t> unit = readHex4(text_.substr(pos_));
  if (!unit) return false;
  pos_ += 4;
  char32_t code = *unit;
  if (isHighSurrogate(code)) {
    code = completePair(code);
  } else if (isLowSurrogate(code)) {
    code = unicode::kReplacement;
  }
  unicode::appendUtf8(code, out);
  return true;
}

char32_t Decoder::completePair(char32_t high) {
  const std::string_view rest = text_.substr(pos_);
  if (rest.substr(0, 2) != "\\u") return unicode::kReplacement;
  const std::optional<char32_t> low = readHex4(rest.substr(2));
  if (!low || !isLowSurrogate(*low)) return unicode::kReplacement;
  pos_ += 6;
  return 0x10000 + ((high - 0xD800) << 10) + (*low - 0xDC00);
}

void Decoder::copyRune(std::string& out) {
  const unicode::Rune rune = unicode::decodeFirst(text_.substr(pos_));
  unicode::appendUtf8(rune.code, out);
  pos_ += rune.size;
}

}  // namespace

std::optional<Value> decode(std::string_view text) { return Decoder(text).document(); }

std::optional<Object> decodeObject(std::string_view body) {
  std::optional<Value> value = decode(body);
  if (!value) return std::nullopt;
  if (value->kind == Kind::Object) return std::move(value->object);
  if (value->kind == Kind::Null) return Object();
  return std::nullopt;
}

}  // namespace json
