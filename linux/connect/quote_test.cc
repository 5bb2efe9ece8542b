/*
 * Checks the three quoting functions against fixed tables of byte strings. The Quote tests spell
 * out the exact expected text and share one helper, which compares each pair. The tests of the two
 * conditional functions instead expect either the input unchanged or whatever quote() returns, so
 * they rely on the Quote tests for the exact escapes.
 */
#include "quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gateway {
namespace {

using namespace std::string_literals;

struct Case {
  // A std::string rather than a C string, so that an input can hold a NUL byte.
  std::string text;
  std::string quoted;
};

void expectQuotes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A mismatch doesn't stop the loop, so one run reports every failing row.
    EXPECT_EQ(quote(c.text), c.quoted) << "input " << testing::PrintToString(c.text);
  }
}

// U+FFFD is also what the decoder returns for an invalid byte; only its size, 3 rather than 1,
// tells the real character apart, and it must stay unescaped. Expected texts with non-ASCII bytes
// are ordinary literals because a raw one would keep \xC3 as four characters.
TEST(Quote, PlainAndPrintableTextStaysAsItIs) {
  expectQuotes({
      {"", R"("")"},
      {"yes", R"("yes")"},
      {"a b ~", R"("a b ~")"},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},  // été
      {"\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},            // U+4E2D
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},    // U+1F600
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},            // U+FFFD itself
      {"'", R"("'")"},
  });
}

TEST(Quote, QuotesBackslashesAndShortEscapes) {
  expectQuotes({
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"line\n", R"("line\n")"},
  });
}

TEST(Quote, NonPrintableCodePointsAsHexEscapes) {
  // Without the s suffix the NUL would end the literal and the input would be empty.
  expectQuotes({
      {"\0"s, R"("\u0000")"},
      {"\x01", R"("\u0001")"},
      {"\x1B[0m", R"("\u001b[0m")"},
      {"\x7F", R"("\u007f")"},
      {"\xC2\x85", R"("\u0085")"},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xC2\xAD", R"("\u00ad")"},
      {"\xE2\x80\x8B", R"("\u200b")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xEE\x80\x80", R"("\ue000")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
  });
}

// A broken sequence is escaped byte by byte: the truncated E2 82 gives two escapes, while in E2 82
// AC AC the first three bytes form U+20AC and only the fourth is escaped.
TEST(Quote, EachInvalidByteAsLowercaseHex) {
  expectQuotes({
      {"\xFF", R"("\xff")"},
      {"a\xC3", R"("a\xc3")"},
      {"\xC0\x80", R"("\xc0\x80")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xE2\x82", R"("\xe2\x82")"},
      {"\x80z", R"("\x80z")"},
      {"\xE2\x82\xAC\xAC", "\"\xE2\x82\xAC\\xac\""},  // a valid sign, then a stray byte
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  });
}

TEST(QuoteIfNeeded, QuotesOnlyTextThatQuoteWouldEscape) {
  const std::vector<std::string> asItIs = {"", "-psecret", "/r/10",
                                           "\xC3\xA9t\xC3\xA9 'a'"};
  for (const std::string& text : asItIs) EXPECT_EQ(quoteIfNeeded(text), text);
  const std::vector<std::string> escaped = {
      "a\"b", "back\\slash", "two\nlines", "\x1B[2J", "\xFF", "\xC2\xA0", "\xE2\x80\xA8"};
  for (const std::string& text : escaped) EXPECT_EQ(quoteIfNeeded(text), quote(text));
}

// Unlike quoteIfNeeded(), printable quotes and backslashes alone don't cause quoting here:
// back\slash is in this test's unchanged list but in the other's escaped one.
TEST(QuoteIfUnprintable, QuotesOnlyTextThatWouldNotPrintAsItIs) {
  const std::vector<std::string> asItIs = {"", "https://gw.example/a?b=1",
                                           "unsupported protocol scheme \"ftp\"",
                                           "back\\slash", "\xC3\xA9t\xC3\xA9"};
  for (const std::string& text : asItIs) EXPECT_EQ(quoteIfUnprintable(text), text);
  // The C1 case is split into two literals because b is a hex digit and would otherwise be read as
  // part of \x85.
  const std::vector<std::string> quoted = {"two\nlines",
                                           "\x1B]0;title\x07",
                                           "\xFF",
                                           "/a\xC2\x85"
                                           "b",                 // C1 control NEL
                                           "/\xE2\x80\xAEtxt",  // right-to-left override
                                           "\xC2\xA0",          // no-break space
                                           "\xE2\x80\xA8"};     // line separator
  for (const std::string& text : quoted) EXPECT_EQ(quoteIfUnprintable(text), quote(text));
}

}  // namespace
}  // namespace gateway
