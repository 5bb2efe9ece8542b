#include "passwd.h"

#include <gtest/gtest.h>

namespace gateway {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"secret", "secret"},
      {"  \t\n\v\f\rsecret \r\n", "secret"},
      {"in side", "in side"},
      {"   ", ""},
      {"", ""},
      {"\xc2\xa0pw\xe3\x80\x80", "pw"},        // no-break space, ideographic space
      {"\xe2\x80\xa8pw\xc2\x85", "pw"},        // line separator, next line
      {"\xe2\x80\x8bpw", "\xe2\x80\x8bpw"},    // zero width space is not white space
      {"\xa0pw\xc2", "\xa0pw\xc2"},            // invalid bytes are not white space
      {" \xe2\x80\x80pw\xe2\x80\x8a ", "pw"},  // en quad, hair space
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

}  // namespace gateway
