#include "unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "prop_list.h"

namespace unicode {
namespace {

using namespace std::string_literals;

// The bytes of `text` in hex, so that a failing case names its input.
std::string hexBytes(const std::string& text) {
  std::string out;
  for (const char c : text) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned char>(c));
    out += byte;
  }
  return out;
}

struct DecodeCase {
  std::string bytes;
  char32_t code;
  std::size_t size;
};

TEST(DecodeFirst, ValidSequencesOfEachLength) {
  const DecodeCase cases[] = {
      {"A", 0x41, 1},
      {"\0"s, 0x00, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9!", 0xE9, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80z", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const DecodeCase& c : cases) {
    const Rune rune = decodeFirst(c.bytes);
    EXPECT_EQ(rune.code, c.code) << hexBytes(c.bytes);
    EXPECT_EQ(rune.size, c.size) << hexBytes(c.bytes);
  }
}

TEST(DecodeFirst, EachInvalidByteDecodesAlone) {
  const std::string cases[] = {
      // overlong forms
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",
      // surrogates
      "\xED\xA0\x80", "\xED\xB0\x80", "\xED\xBF\xBF",
      // above U+10FFFF, and bytes that never start a sequence
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFE", "\xFF",
      // truncated
      "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE2\x82z",
      // a continuation byte missing in the middle, or stray
      "\xC3\x41", "\xE2\x28\xA1", "\xF0\x9F\x28\x80", "\x80", "\xBF\x41"};
  for (const std::string& bytes : cases) {
    const Rune rune = decodeFirst(bytes);
    EXPECT_EQ(rune.code, kReplacement) << hexBytes(bytes);
    EXPECT_EQ(rune.size, 1u) << hexBytes(bytes);
  }
}

TEST(DecodeFirst, EmptyTextHasNoRune) {
  const Rune rune = decodeFirst("");
  EXPECT_EQ(rune.code, kReplacement);
  EXPECT_EQ(rune.size, 0u);
}

TEST(DecodeLast, ValidAndInvalidEndings) {
  const DecodeCase cases[] = {
      {"", kReplacement, 0},
      {"ab", 'b', 1},
      {"a\xC3\xA9", 0xE9, 2},
      {"x\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC3\xA9\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // one continuation byte too many
      {"\xE2\x82\xAC\x80", kReplacement, 1},
      {"\x80\x80\x80\x80\x80", kReplacement, 1},
      // truncated at the end
      {"a\xC3", kReplacement, 1},
      {"\xE2\x82", kReplacement, 1},
      {"\xF0\x9F\x98", kReplacement, 1},
      // overlong, surrogate, above U+10FFFF
      {"\xC0\x80", kReplacement, 1},
      {"\xED\xA0\x80", kReplacement, 1},
      {"\xF4\x90\x80\x80", kReplacement, 1},
      {"a\xFF", kReplacement, 1},
  };
  for (const DecodeCase& c : cases) {
    const Rune rune = decodeLast(c.bytes);
    EXPECT_EQ(rune.code, c.code) << hexBytes(c.bytes);
    EXPECT_EQ(rune.size, c.size) << hexBytes(c.bytes);
  }
}

// Splitting a mixed text from either end must find the same runes.
TEST(DecodeLast, AgreesWithDecodeFirst) {
  const std::string text =
      "a\xC3\xA9\xFF\xE2\x82\xAC\x80\xF0\x9F\x98\x80\xED\xA0\x80\xF0\x9F\x98z\xC3";
  std::vector<Rune> forward;
  for (std::string_view rest = text; !rest.empty();) {
    forward.push_back(decodeFirst(rest));
    rest.remove_prefix(forward.back().size);
  }
  std::vector<Rune> backward;
  for (std::string_view rest = text; !rest.empty();) {
    backward.insert(backward.begin(), decodeLast(rest));
    rest.remove_suffix(backward.front().size);
  }
  ASSERT_EQ(forward.size(), backward.size());
  for (std::size_t i = 0; i < forward.size(); ++i) {
    EXPECT_EQ(forward[i].code, backward[i].code) << "rune " << i;
    EXPECT_EQ(forward[i].size, backward[i].size) << "rune " << i;
  }
}

TEST(AppendUtf8, EncodesBoundariesAndReplacesNonScalars) {
  const DecodeCase cases[] = {
      {"A", 0x41, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xEF\xBF\xBD", 0xD800, 3},
      {"\xEF\xBF\xBD", 0xDFFF, 3},
      {"\xEF\xBF\xBD", 0x110000, 3},
  };
  for (const DecodeCase& c : cases) {
    std::string out = "<";
    appendUtf8(c.code, out);
    EXPECT_EQ(out, "<" + c.bytes) << std::hex << static_cast<unsigned long>(c.code);
  }
}

TEST(AppendUtf8, EveryScalarValueDecodesBack) {
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code == 0xD800) code = 0xE000;
    std::string out;
    appendUtf8(code, out);
    const Rune rune = decodeFirst(out);
    ASSERT_EQ(rune.code, code);
    ASSERT_EQ(rune.size, out.size());
  }
}

TEST(IsPrintable, AcrossCategories) {
  struct Case {
    char32_t code;
    bool printable;
  };
  const Case cases[] = {
      {0x0020, true},     // the ASCII space
      {0x0041, true},     // Lu
      {0x007E, true},     // Sm
      {0x00E9, true},     // Ll
      {0x00A1, true},     // Po
      {0x0301, true},     // Mn
      {0x0660, true},     // Nd
      {0x16EE, true},     // Nl
      {0x20AC, true},     // Sc
      {0x20C0, true},     // Sc, new in Unicode 14.0
      {0x4E2D, true},     // Lo
      {0xFFFD, true},     // So
      {0x10000, true},    // Lo, beyond the BMP
      {0x1D11E, true},    // So
      {0x1F600, true},    // So
      {0xE0100, true},    // Mn, the last printable range
      {0x0000, false},    // Cc
      {0x001F, false},    // Cc
      {0x007F, false},    // Cc
      {0x0085, false},    // Cc
      {0x009F, false},    // Cc
      {0x00A0, false},    // Zs
      {0x00AD, false},    // Cf
      {0x0378, false},    // unassigned
      {0x061C, false},    // Cf
      {0x1680, false},    // Zs
      {0x2000, false},    // Zs
      {0x200B, false},    // Cf
      {0x2028, false},    // Zl
      {0x2029, false},    // Zp
      {0x2064, false},    // Cf
      {0x3000, false},    // Zs
      {0xD800, false},    // Cs
      {0xDFFF, false},    // Cs
      {0xE000, false},    // Co
      {0xFEFF, false},    // Cf
      {0xFFFE, false},    // noncharacter
      {0xE0001, false},   // Cf
      {0xF0000, false},   // Co
      {0x10FFFF, false},  // noncharacter
      {0x110000, false},  // not a code point
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPrintable(c.code), c.printable) << std::hex << unsigned{c.code};
  }
}

TEST(IsPrintable, TableRangesAscendApart) {
  ASSERT_GT(kPrintableRangeCount, 0u);
  for (std::size_t i = 0; i < kPrintableRangeCount; ++i) {
    const Range& range = kPrintableRanges[i];
    EXPECT_LE(range.first, range.last) << "range " << i;
    if (i > 0) {
      EXPECT_GT(range.first, kPrintableRanges[i - 1].last + 1) << "range " << i;
    }
  }
  EXPECT_LE(kPrintableRanges[kPrintableRangeCount - 1].last, char32_t{0x10FFFF});
}

// The ASCII shortcut must say what the table says.
TEST(IsPrintable, AsciiAgreesWithTable) {
  const Range* end = kPrintableRanges + kPrintableRangeCount;
  for (char32_t code = 0; code < 0x80; ++code) {
    const bool inTable = std::any_of(kPrintableRanges, end, [code](const Range& range) {
      return range.first <= code && code <= range.last;
    });
    EXPECT_EQ(isPrintable(code), inTable) << unsigned{code};
  }
}

// Every code point against the property list, so neighbours of the white
// space code points such as U+0008, U+200B, U+180E and U+FEFF are checked too.
TEST(IsWhiteSpace, ExactlyTheWhiteSpaceProperty) {
  const std::vector<bool> listed =
      prop_list::codePointsWith(UNICODE_PROP_LIST, "White_Space");
  ASSERT_EQ(listed.size(), prop_list::kCodeSpace)
      << "no White_Space code points read from " UNICODE_PROP_LIST;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    ASSERT_EQ(isWhiteSpace(code), listed[code]) << std::hex << unsigned{code};
  }
}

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

}  // namespace
}  // namespace unicode
