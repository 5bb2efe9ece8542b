// Written by hand: no standard C++ formatting lays nested values out this way,
// or chooses between a number's exponent and plain forms by these rules.
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace gateway {
namespace {

// A finite double as its shortest round-trip digits d0 d1 d2 ... standing
// for d0.d1d2... times ten to the `exponent`.
struct Digits {
  bool negative;
  std::string digits;
  int exponent;
};

// Reads the signed exponent after the "e" of C's %e form.
int readExponent(std::string_view text) {
  int magnitude = 0;
  std::from_chars(text.data() + 1, text.data() + text.size(), magnitude);
  return text[0] == '-' ? -magnitude : magnitude;
}

// The digits and exponent of C's %e form ("-1.25e+02").
Digits digitsOf(std::string_view text) {
  Digits result{text[0] == '-', {}, 0};
  if (result.negative) text.remove_prefix(1);
  const std::size_t mark = text.find('e');
  for (const char c : text.substr(0, mark)) {
    if (c != '.') result.digits += c;
  }
  result.exponent = readExponent(text.substr(mark + 1));
  return result;
}

Digits withoutTrailingZeros(Digits number) {
  while (number.digits.size() > 1 && number.digits.back() == '0')
    number.digits.pop_back();
  return number;
}

// The number one unit in the last digit away from `number`'s, in magnitude.
Digits nextUp(Digits number) {
  std::size_t i = number.digits.size();
  while (i > 0 && number.digits[i - 1] == '9') number.digits[--i] = '0';
  if (i == 0) {
    number.digits.insert(0, 1, '1');
    number.digits.pop_back();
    ++number.exponent;
  } else {
    ++number.digits[i - 1];
  }
  return number;
}

bool readsBackAs(const Digits& candidate, double number) {
  std::string text = candidate.negative ? "-" : "";
  text +=
      candidate.digits + "e" +
      std::to_string(candidate.exponent - static_cast<int>(candidate.digits.size()) + 1);
  return std::strtod(text.c_str(), nullptr) == number;
}

// Whether the doubles just below `number` lie closer to it than those above:
// true of a power of two, where the spacing halves.
bool hasNarrowerGapBelow(double number) {
  int exponent = 0;
  return std::fabs(std::frexp(number, &exponent)) == 0.5;
}

// The fewest digits that read back as `number`, and of those the nearest to
// it, as a finite double's shortest round-trip form. C's %.*e rounds to the
// nearest of each length, which reads back whenever any of that length does,
// except at a power of two: there the next one above may, where the nearest,
// below, does not. The C library's conversions both ways round correctly.
Digits shortestDigits(double number) {
  char text[40];
  for (int precision = 0;; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision, number);
    const Digits nearest = digitsOf(text);
    if (precision >= 16 || readsBackAs(nearest, number))
      return withoutTrailingZeros(nearest);
    if (hasNarrowerGapBelow(number)) {
      const Digits above = nextUp(nearest);
      if (readsBackAs(above, number)) return withoutTrailingZeros(above);
    }
  }
}

// "1.2345e+06": at least two exponent digits, as C's %e writes them.
std::string exponentForm(const Digits& number) {
  std::string out(1, number.digits[0]);
  if (number.digits.size() > 1) {
    out += '.';
    out += number.digits.substr(1);
  }
  out += number.exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(number.exponent);
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

// "0.00123", "1234", "12.5": no exponent, no trailing zeros after a point.
std::string plainForm(const Digits& number) {
  if (number.exponent < 0) {
    return "0." + std::string(static_cast<std::size_t>(-number.exponent - 1), '0') +
           number.digits;
  }
  const auto whole = static_cast<std::size_t>(number.exponent) + 1;
  if (number.digits.size() <= whole) {
    return number.digits + std::string(whole - number.digits.size(), '0');
  }
  return number.digits.substr(0, whole) + "." + number.digits.substr(whole);
}

// The decoder yields only finite numbers, but formatNumber() keeps to its
// contract for any double, so that no other spelling of these ("inf") can
// ever reach a line.
std::string nonFiniteText(double number) {
  if (std::isnan(number)) return "NaN";
  return number < 0 ? "-Inf" : "+Inf";
}

void appendText(const json::Value& value, std::string& out);

void appendArray(const json::Array& array, std::string& out) {
  out += '[';
  const char* separator = "";
  for (const json::Value& element : array) {
    out += separator;
    appendText(element, out);
    separator = " ";
  }
  out += ']';
}

void appendObject(const json::Object& object, std::string& out) {
  out += "map[";
  const char* separator = "";
  for (const auto& [key, member] : object) {
    out += separator;
    out += key;
    out += ':';
    appendText(member, out);
    separator = " ";
  }
  out += ']';
}

void appendText(const json::Value& value, std::string& out) {
  switch (value.kind) {
    case json::Value::Kind::Null:
      out += "<nil>";
      break;
    case json::Value::Kind::Bool:
      out += value.boolean ? "true" : "false";
      break;
    case json::Value::Kind::Number:
      out += formatNumber(value.number);
      break;
    case json::Value::Kind::String:
      out += value.string;
      break;
    case json::Value::Kind::Array:
      appendArray(value.array, out);
      break;
    case json::Value::Kind::Object:
      appendObject(value.object, out);
      break;
  }
}

}  // namespace

std::string valueText(const json::Value& value) {
  std::string out;
  appendText(value, out);
  return out;
}

std::string formatNumber(double number) {
  if (!std::isfinite(number)) return nonFiniteText(number);
  const Digits digits = shortestDigits(number);
  const std::string sign = digits.negative ? "-" : "";
  if (digits.exponent < -4 || digits.exponent >= 6) return sign + exponentForm(digits);
  return sign + plainForm(digits);
}

}  // namespace gateway
