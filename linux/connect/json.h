// Strict JSON decoding of gateway replies.
#ifndef CONNECT_JSON_H_
#define CONNECT_JSON_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// The members spell out the container types that Array and Object name below:
// declaring those aliases first would make the Kind enumerators shadow them.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;  // UTF-8; invalid bytes and lone surrogates became U+FFFD
  std::vector<Value> array;
  std::map<std::string, Value> object;
};

using Array = std::vector<Value>;
// Keys in ascending byte order; a key that occurs twice keeps its later value.
using Object = std::map<std::string, Value>;

// Decodes `text` as one JSON document. White space is only space, tab, CR and
// LF. Returns nullopt if the text is empty, is not valid JSON, has anything
// but white space after the value, begins with a byte-order mark, holds a
// number beyond double range, or nests deeper than kMaxDepth.
std::optional<Value> decode(std::string_view text);

// Decodes a gateway reply body: an object, or null (an empty object).
// Returns nullopt for anything else or for text that decode() rejects.
std::optional<Object> decodeObject(std::string_view body);

// Arrays and objects nested deeper than this are rejected, so that a hostile
// body cannot exhaust the stack.
inline constexpr int kMaxDepth = 10000;

}  // namespace json

#endif  // CONNECT_JSON_H_
