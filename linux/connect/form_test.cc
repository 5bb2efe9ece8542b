/*
 * Compares encodeForm()'s output with bodies written out by hand, first for how pairs are joined,
 * then for how single bytes are escaped.
 */
#include "form.h"

#include <gtest/gtest.h>

namespace gateway {

TEST(EncodeForm, KeepsOrderAndEmptyValues) {
  Form form = {{"cmd", "open"}, {"username", "123456"}, {"ip", ""}, {"app", "1.0"}};
  EXPECT_EQ(encodeForm(form), "cmd=open&username=123456&ip=&app=1.0");
  EXPECT_EQ(encodeForm({}), "");
}

TEST(EncodeForm, EscapesEverythingOutsideTheSafeSet) {
  struct Case {
    std::string value, encoded;
  };
  // The last value is built with its length, since its zero byte would otherwise end it at once.
  const Case cases[] = {
      {"a-b.c_D9", "a-b.c_D9"},      {"p&w=d", "p%26w%3Dd"},
      {"a b+c%", "a+b%2Bc%25"},      {"~*'()!", "%7E%2A%27%28%29%21"},
      {"\xc3\xa9\xff", "%C3%A9%FF"}, {std::string("\0\n", 2), "%00%0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeForm({{"password", c.value}}), "password=" + c.encoded) << c.value;
  }
}

}  // namespace gateway
