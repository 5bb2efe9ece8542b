// The few Unicode facts the connector needs: UTF-8 decoding, printability and
// white space, and trimming text of that white space.
#ifndef CONNECT_UNICODE_H_
#define CONNECT_UNICODE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t code;     // kReplacement when the bytes are not valid UTF-8
  std::size_t size;  // bytes used: 1 for an invalid byte, 0 only at the end
};

// Decodes the first code point of `text`. Overlong forms, surrogates and
// values above U+10FFFF are invalid: each such byte decodes on its own as
// {kReplacement, 1}.
Rune decodeFirst(std::string_view text);

// Decodes the last code point of `text`, with the same rules.
Rune decodeLast(std::string_view text);

// Appends the UTF-8 form of `code` to `out`; a surrogate or a value above
// U+10FFFF, which has no UTF-8 form, appends that of kReplacement.
void appendUtf8(char32_t code, std::string& out);

// Letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrintable(char32_t code);

// The Unicode White_Space property.
bool isWhiteSpace(char32_t code);

// Returns `text` without leading and trailing Unicode white space.
std::string trimSpace(std::string_view text);

// A closed range of code points: first <= last.
struct Range {
  char32_t first;
  char32_t last;
};

// The code points isPrintable() accepts, as ascending ranges that neither
// overlap nor touch. Generated into unicode_tables.cc by gen_unicode_tables.py.
extern const Range kPrintableRanges[];
extern const std::size_t kPrintableRangeCount;

}  // namespace unicode

#endif  // CONNECT_UNICODE_H_
