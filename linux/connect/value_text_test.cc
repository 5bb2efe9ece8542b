#include "value_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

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
