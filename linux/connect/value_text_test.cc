#include "value_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "json.h"

namespace gateway {
namespace {

TEST(FormatNumber, PlainAndExponentForms) {
  struct Case {
    double number;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {12, "12"},
      {-12, "-12"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {100000, "100000"},
      {123456, "123456"},
      {123456.7, "123456.7"},
      {999999.5, "999999.5"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {-1000000, "-1e+06"},
      {1234567, "1.234567e+06"},
      {123456789, "1.23456789e+08"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.001234, "0.001234"},
      {-0.0001, "-0.0001"},
      {0.00001, "1e-05"},
      {0.000012345, "1.2345e-05"},
      {1e-7, "1e-07"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatNumber(c.number), c.text);
  }
}

// A number's significant digits, without the point or trailing zeros, and
// the power of ten of the first: "-0.00125" and "-1.25e-03" are both
// {"-", "125", -3}.
struct Significand {
  std::string sign;
  std::string digits;
  int exponent;
  bool operator==(const Significand& other) const {
    return sign == other.sign && digits == other.digits && exponent == other.exponent;
  }
};

std::ostream& operator<<(std::ostream& out, const Significand& s) {
  return out << s.sign << s.digits << " x10^" << s.exponent;
}

Significand significandOf(std::string text) {
  Significand result{"", "", 0};
  if (text[0] == '-') {
    result.sign = "-";
    text.erase(0, 1);
  }
  int exponent = 0;
  const std::size_t mark = text.find('e');
  if (mark != std::string::npos) {
    exponent = std::stoi(text.substr(mark + 1));
    text.resize(mark);
  }
  const std::size_t point = std::min(text.find('.'), text.size());
  std::string digits =
      text.substr(0, point) + text.substr(std::min(point + 1, text.size()));
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return {result.sign, "0", 0};
  result.exponent = exponent + static_cast<int>(point) - static_cast<int>(first) - 1;
  digits.erase(0, first);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  result.digits = digits;
  return result;
}

// The shortest digits that read back as the same double, and of those the
// nearest: what the C++ library's std::to_chars gives. Checked at every power
// of two and its neighbours, where the spacing of doubles changes and the
// nearest digits of a length may not read back while others do, and over a
// spread of random doubles of every magnitude.
TEST(FormatNumber, ShortestRoundTripDigits) {
  std::vector<double> numbers;
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    const double power = std::ldexp(1.0, exponent);
    numbers.insert(numbers.end(), {power, std::nextafter(power, 0.0),
                                   std::nextafter(power, 2 * power), -power});
  }
  std::mt19937_64 random(20261217);
  while (numbers.size() < 30000) {
    const std::uint64_t bits = random();
    double number;
    std::memcpy(&number, &bits, sizeof number);
    if (std::isfinite(number)) numbers.push_back(number);
  }
  for (const double number : numbers) {
    char expected[40];
    const char* end =
        std::to_chars(expected, std::end(expected), number, std::chars_format::scientific)
            .ptr;
    const std::string wanted(static_cast<const char*>(expected), end);
    const std::string text = formatNumber(number);
    ASSERT_EQ(significandOf(text), significandOf(wanted)) << text << " for " << wanted;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), number) << text;
  }
}

TEST(ValueText, RendersDecodedValues) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a \"b\"\n")", "a \"b\"\n"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {"404", "404"},
      {"1e6", "1e+06"},
      {"[]", "[]"},
      {"{}", "map[]"},
      {R"([1,"two",[3,[]],{}])", "[1 two [3 []] map[]]"},
      {R"({"b":1,"a":[true,null,"x"]})", "map[a:[true <nil> x] b:1]"},
      {R"({"b":{"d":"","c":-0.5},"a":{},"B":[{"k":null}]})",
       "map[B:[map[k:<nil>]] a:map[] b:map[c:-0.5 d:]]"},
      {R"({"a b":"c d","":0})", "map[:0 a b:c d]"},
  };
  for (const Case& c : cases) {
    const std::optional<json::Value> value = json::decode(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(valueText(*value), c.text) << c.json;
  }
}

// The deepest value the decoder accepts renders without trouble.
TEST(ValueText, DeepestNesting) {
  const std::string brackets =
      std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  const std::optional<json::Value> value = json::decode(brackets);
  ASSERT_TRUE(value);
  EXPECT_EQ(valueText(*value), brackets);
}

}  // namespace
}  // namespace gateway
