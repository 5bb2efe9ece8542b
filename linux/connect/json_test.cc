// The cases pin where these decoding rules differ from other decoders.
#include "json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace json {
namespace {

using namespace std::string_literals;
using Kind = Value::Kind;

// PrintToString quotes the text and escapes its unprintable bytes, so a NUL or a form feed in a
// failing case can be seen in the message.
std::string show(const std::string& text) { return testing::PrintToString(text); }

// EXPECT rather than ASSERT lets the loop go on, so one wrong verdict does not hide those after
// it. The texts are std::string, not char pointers, because some hold NUL bytes.
void expectRejected(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    EXPECT_FALSE(decode(text)) << show(text);
  }
}

void expectAccepted(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    EXPECT_TRUE(decode(text)) << show(text);
  }
}

std::string readFile(const std::filesystem::path& path) {
  // Binary mode hands decode() the exact bytes of the file. For an empty file the insertion below
  // sets failbit on `bytes`, but str() still returns the empty text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every verdict of the suite holds under these rules with no exception: each
// n_ file that holds invalid UTF-8 is also invalid for another reason (a bad
// escape, a trailing comma, a byte outside any string), and no y_ number lies
// beyond double range. The i_ files only have to decode without crashing.
TEST(JsonTestSuite, AcceptsYRejectsNAndSurvivesI) {
  int counts[3] = {0, 0, 0};  // y, n, i
  for (const auto& entry : std::filesystem::directory_iterator(JSON_TEST_SUITE_DIR)) {
    const std::string name = entry.path().filename().string();
    const std::string text = readFile(entry.path());
    // The i_ files are decoded too, although their verdict is never compared: a crash here would
    // end the test.
    const bool accepted = decode(text).has_value();
    if (name[0] == 'y' || name[0] == 'n') {
      EXPECT_EQ(accepted, name[0] == 'y') << name;
    }
    ++counts[name[0] == 'y' ? 0 : name[0] == 'n' ? 1 : 2];
  }
  // Over an empty directory the loop would check nothing and still pass; these counts make that a
  // failure.
  EXPECT_GT(counts[0], 0) << "no y_ files in " << JSON_TEST_SUITE_DIR;
  EXPECT_GT(counts[1], 0) << "no n_ files in " << JSON_TEST_SUITE_DIR;
  EXPECT_GT(counts[2], 0) << "no i_ files in " << JSON_TEST_SUITE_DIR;
}

TEST(Decode, WhiteSpaceIsOnlySpaceTabCarriageReturnLineFeed) {
  expectAccepted({" \t\r\n[ 1 ,\t2\r\n, { \"a\" \n: \r 3 } ] \n", "\n\nnull\t"});
  // Form feed, vertical tab, U+00A0, U+2028, U+3000 and NUL count as white space elsewhere or look
  // like it, but not here. The U+00A0 literal is split because "\xA01" would be read as one hex
  // escape. The s suffix keeps the NUL bytes: without it "\0 1" would become an empty string,
  // which is rejected for another reason.
  expectRejected({"\f1", "1\f", "\v[]", "[1,\f2]",
                  "\xC2\xA0"
                  "1",
                  "1\xC2\xA0", "\xE2\x80\xA8[]", "[\xE3\x80\x80]", "\0 1"s, "1\0"s});
}

TEST(Decode, RejectsEmptyTextBomAndTrailingData) {
  // Many of these begin with a complete value, so the rejection has to come from what follows it.
  // A byte-order mark is refused only outside strings; StringEscapes shows one kept inside.
  expectRejected({"", " ", "\t\r\n", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "\xEF\xBB{}",
                  "{}x", "{} {}", "1 2", "[]]", "{}}", "\"a\"\"b\"", "truex", "null,",
                  "1.5.", "0 1", "[] /* */"});
}

TEST(Decode, RejectsMalformedStructure) {
  // "[}" and "{]" pin that a closer must match its opener, and "{1:1}" and "{null:1}" that a valid
  // value is still no key unless it is a string.
  expectRejected(
      {"[",          "]",   "{",       "}",         "[1,]",      "[,1]",
       "[1 2]",      "[,]", "[1,,2]",  "{\"a\"}",   "{\"a\":}",  "{a:1}",
       "{\"a\":1,}", "{,}", "{'a':1}", "{\"a\" 1}", "{1:1}",     "{\"a\":1 \"b\":2}",
       "{\"a\"::1}", "[}",  "{]",      "[\"a\":1]", "{\"a\",1}", "{null:1}"});
}

TEST(Decode, LiteralsAreExact) {
  struct Case {
    const char* text;
    Kind kind;
    bool boolean;
  };
  for (const Case& c : {Case{"true", Kind::Bool, true}, Case{"false", Kind::Bool, false},
                        Case{"null", Kind::Null, false}}) {
    const std::optional<Value> value = decode(c.text);
    // ASSERT, because reading through an empty optional below would be undefined.
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->kind, c.kind) << c.text;
    EXPECT_EQ(value->boolean, c.boolean) << c.text;
  }
  expectRejected({"tru", "True", "TRUE", "nul", "Null", "nulll", "fals", "falsey", "t"});
}

TEST(Decode, NumbersFollowTheGrammar) {
  // "\xEF\xBC\x91" is the fullwidth digit one, U+FF11: only ASCII digits make a number.
  expectRejected(
      {"+1",  "01",  "-01",   "00",       "1.",           ".5",    "-.5",  "1e",
       "1e+", "1E-", "0x10",  "Infinity", "-Infinity",    "NaN",   "-",    "1.e3",
       "- 1", "--1", "1_000", "1,5",      "\xEF\xBC\x91", "2.e-3", "1eE2", "0.3e+"});
}

TEST(Decode, NumbersRoundCorrectly) {
  struct Case {
    const char* text;
    double number;
  };
  // The expected values are the compiler's own conversions of the literals. 9007199254740993 is
  // 2^53 + 1, midway between two doubles. "0.00001e310" has an exponent above 308 but the value
  // 1e305, so range must be judged on the whole number. 4.9e-324 and 5e-324 both round to the
  // smallest subnormal.
  const Case cases[] = {
      {"0", 0},
      {"-0.0e5", -0.0},
      {"7", 7},
      {"-12.25", -12.25},
      {"1.5e3", 1500},
      {"1E-2", 0.01},
      {"1e+2", 100},
      {"0.1", 0.1},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"9007199254740993", 9007199254740992.0},  // halfway: to even
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.00001e310", 1e305},
      {"4.9e-324", 5e-324},
  };
  for (const Case& c : cases) {
    const std::optional<Value> value = decode(c.text);
    ASSERT_TRUE(value) << c.text;
    ASSERT_EQ(value->kind, Kind::Number) << c.text;
    EXPECT_EQ(value->number, c.number) << c.text;
    // 0.0 == -0.0 is true, so the comparison above can't see a lost minus sign; signbit can.
    EXPECT_EQ(std::signbit(value->number), std::signbit(c.number)) << c.text;
  }
}

TEST(Decode, NumberBeyondDoubleRangeRejectsTheDocument) {
  // The largest double is about 1.7976931348623157e308, and the same digits ending in 9 already
  // round past it. "123456789e301" goes over through its digits, being about 1.23e309. In the
  // nested texts one such number rejects the whole document, not just its member.
  expectRejected({"1e400", "-1e400", "1e309", "10e308", "1.7976931348623159e308",
                  "123456789e301", "0.0001e400", "1e99999999999999999999999",
                  "[1,{\"a\":[2,1e309]}]", "{\"a\":-1e400,\"b\":1}"});
}

TEST(Decode, NumberBelowDoubleRangeBecomesSignedZeroOrSubnormal) {
  struct Case {
    const char* text;
    double number;
  };
  // The smallest subnormal is about 4.94e-324, so the turning point is near 2.47e-324: 2.4e-324
  // falls to zero and 2.5e-324 rises to 5e-324. "-1000e-326" is -1e-323, two such steps. Unlike
  // overflow, none of this rejects the text.
  const Case cases[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2.4e-324", 0.0},
      {"-2.4e-324", -0.0},
      {"100000e-330", 0.0},
      {"-0.000123e-400", -0.0},
      {"1e-99999999999999999999999", 0.0},
      {"2.5e-324", 5e-324},
      {"-1000e-326", -1e-323},
  };
  for (const Case& c : cases) {
    const std::optional<Value> value = decode(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->number, c.number) << c.text;
    EXPECT_EQ(std::signbit(value->number), std::signbit(c.number)) << c.text;
  }
  const std::optional<Value> nested = decode("[1,{\"a\":[1e-400]}]");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->array[1].object.at("a").array[0].number, 0.0);
}

// The string a JSON text decodes to, or "<rejected>" / "<not a string>".
std::string decodedString(const std::string& text) {
  const std::optional<Value> value = decode(text);
  if (!value) return "<rejected>";
  if (value->kind != Kind::String) return "<not a string>";
  return value->string;
}

// `json` is the whole JSON text with its quotes, `decoded` the expected UTF-8 bytes. Both are
// std::string so that they can hold NUL.
struct StringCase {
  std::string json;
  std::string decoded;
};

void expectStrings(const std::vector<StringCase>& cases) {
  for (const StringCase& c : cases) {
    EXPECT_EQ(decodedString(c.json), c.decoded) << show(c.json);
  }
}

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Decode, StringEscapes) {
  // In the raw literals the outer quotes belong to the JSON text, so R"("")" is an empty JSON
  // string. Hex digits may be of either case, an escaped NUL stays inside the string, and the
  // noncharacter U+FFFF and an unescaped DEL byte pass unchanged.
  expectStrings({
      {R"("")", ""},
      {R"("plain text")", "plain text"},
      {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {R"("\u0041\u00e9\u00E9\u20AC")", "A\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
      {R"("a\u0000b")", "a\0b"s},
      {R"("\uFFFF\uFFFD")", "\xEF\xBF\xBF" + kFffd},
      {"\"\x7F\"", "\x7F"},
      {"\"\xEF\xBB\xBF\"", "\xEF\xBB\xBF"},
  });
}

TEST(Decode, StringsRejectControlBytesAndUnknownEscapes) {
  // In "\"\\\"" the last quote is escaped, so the string never ends. A malformed escape after a
  // high surrogate rejects the text instead of giving U+FFFD, and so does an invalid byte inside
  // an escape, although the same byte elsewhere in a string is replaced.
  expectRejected(
      {"\"\x01\"",    "\"\t\"",      "\"\n\"",  "\"\x1F\"",      "\"a\0\""s,
       R"("\x41")",   R"("\a")",     R"("\v")", R"("\'")",       R"("\U00000041")",
       R"("\u12")",   R"("\u12G4")", R"("\u")", "\"\\",          "\"\\\"",
       "\"abc",       "\"",          "'a'",     R"("\ud800\u")", R"("\ud800\uDC0")",
       "\"\\u\xE5\"", "\"\\\xE5\""});
}

TEST(Decode, SurrogateEscapes) {
  expectStrings({
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {R"("\ud800\u0041")", kFffd + "A"},
      {R"("\ud800\ud800\udc00")", kFffd + "\xF0\x90\x80\x80"},
      {R"("\udc00")", kFffd},
      {R"("\ud800")", kFffd},
      {R"("\ud800x")", kFffd + "x"},
      {R"("\ud800\n")", kFffd + "\n"},
      {R"("\udc00\ud800")", kFffd + kFffd},
      {R"("\ude00\ud83d")", kFffd + kFffd},
      {R"("a\ud800\ud800b")", "a" + kFffd + kFffd + "b"},
  });
}

TEST(Decode, InvalidUtf8BytesBecomeReplacementEach) {
  // Each invalid byte gets its own U+FFFD, where other decoders may put one for a whole cut-off
  // sequence: E2 82 gives two, and the encoded surrogate ED A0 80 gives three. Overlong forms and
  // code points above U+10FFFF are invalid too.
  expectStrings({
      {"\"\xFF\"", kFffd},
      {"\"a\xC3z\"", "a" + kFffd + "z"},
      {"\"\xC0\x80\"", kFffd + kFffd},
      {"\"\xED\xA0\x80\"", kFffd + kFffd + kFffd},
      {"\"\xE2\x82\"", kFffd + kFffd},
      {"\"\xF4\x90\x80\x80\"", kFffd + kFffd + kFffd + kFffd},
      {"\"\xE9t\xE9\"", kFffd + "t" + kFffd},
      {"\"\xE2\x82\xAC\x80\"", "\xE2\x82\xAC" + kFffd},
      {"\"\xEF\xBF\xBD\"", kFffd},
      {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
  });
  // Keys get the same replacement as values, so a lookup must use the repaired key.
  const std::optional<Object> object = decodeObject("{\"k\xFF\":\"v\xC3\"}");
  ASSERT_TRUE(object);
  ASSERT_EQ(object->count("k" + kFffd), 1u);
  EXPECT_EQ(object->at("k" + kFffd).string, "v" + kFffd);
}

TEST(Decode, LaterDuplicateKeyWins) {
  // The later value replaces the earlier one entirely, whatever its kind: "a" goes from number to
  // object to string, and the inner "x" from 1 to [true].
  const std::optional<Value> value =
      decode(R"({"a":1,"b":0,"a":{"x":"first"},"c":{"x":1,"x":[true]},"a":"last"})");
  ASSERT_TRUE(value);
  const Object& object = value->object;
  ASSERT_EQ(object.size(), 3u);
  EXPECT_EQ(object.at("a").kind, Kind::String);
  EXPECT_EQ(object.at("a").string, "last");
  EXPECT_EQ(object.at("b").number, 0);
  ASSERT_EQ(object.at("c").object.size(), 1u);
  ASSERT_EQ(object.at("c").object.at("x").array.size(), 1u);
  EXPECT_TRUE(object.at("c").object.at("x").array[0].boolean);
}

TEST(Decode, ArraysKeepOrderAndKinds) {
  const std::optional<Value> value = decode(R"([1, "two", [3], {"k": null}, false])");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->kind, Kind::Array);
  const Array& array = value->array;
  // The size is asserted first because operator[] does not check its index.
  ASSERT_EQ(array.size(), 5u);
  EXPECT_EQ(array[0].number, 1);
  EXPECT_EQ(array[1].string, "two");
  ASSERT_EQ(array[2].array.size(), 1u);
  EXPECT_EQ(array[2].array[0].number, 3);
  EXPECT_EQ(array[3].object.at("k").kind, Kind::Null);
  EXPECT_EQ(array[4].kind, Kind::Bool);
  EXPECT_FALSE(array[4].boolean);
}

// The innermost array is empty, so `depth` is exactly the number of levels: 2 gives [[]].
std::string nestedArrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string nestedObjects(int depth) {
  std::string text;
  // The 0 at the core is no container and adds no level: depth 2 gives {"k":{"k":0}}.
  for (int i = 0; i < depth; ++i) text += "{\"k\":";
  text += "0";
  return text + std::string(depth, '}');
}

// Alternates arrays and objects: [{"k":[{"k":...}]}]
std::string nestedMixed(int depth) {
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : "{\"k\":";
    // Closers go in at the front so that they mirror the openers: depth 2 builds [{"k": and }],
    // hence [{"k":1}].
    close.insert(0, i % 2 == 0 ? "]" : "}");
  }
  return open + "1" + close;
}

TEST(Decode, NestingUpToTheLimit) {
  // The last text opens kMaxDepth + 1 arrays in all but never nests deeper than kMaxDepth, so
  // closing an array must give its level back.
  expectAccepted({nestedArrays(kMaxDepth), nestedObjects(kMaxDepth),
                  nestedMixed(kMaxDepth), "[" + nestedArrays(kMaxDepth - 1) + ",[]]"});
  // A million "[" would go far past the limit before any closer is missed. A run of "{" is already
  // malformed at the second one, where a key is due.
  expectRejected({nestedArrays(kMaxDepth + 1), nestedObjects(kMaxDepth + 1),
                  nestedMixed(kMaxDepth + 1), std::string(1000000, '['),
                  std::string(1000000, '{')});
}

TEST(Decode, EveryProperPrefixIsRejected) {
  // The outer value is an object because its prefixes all lack the closing brace; a bare number
  // would not do, as "1" is a valid prefix of "12". The cuts also fall inside literals, escapes
  // and the surrogate pair.
  const std::string text =
      R"({"a":[1,-2.5e3,true,false,null,"\u00e9\ud83d\ude00x"],"b":{"c":"d"}})";
  ASSERT_TRUE(decode(text));
  for (std::size_t size = 0; size < text.size(); ++size) {
    EXPECT_FALSE(decode(text.substr(0, size))) << text.substr(0, size);
  }
}

TEST(DecodeObject, OnlyObjectsAndNull) {
  struct Case {
    std::string body;
    std::optional<std::size_t> members;  // nullopt: not a reply object
  };
  const Case cases[] = {
      {"null", 0},
      {" null\n", 0},
      {"{}", 0},
      {R"({"error":"Internal Server Error","status":500,"message":null})", 3},
      {"[]", std::nullopt},
      {"[{}]", std::nullopt},
      {R"("x")", std::nullopt},
      {"1", std::nullopt},
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"", std::nullopt},
      {"nul", std::nullopt},
      {"{}x", std::nullopt},
      {"<html><body><h1>502 Bad Gateway</h1></body></html>", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Object> object = decodeObject(c.body);
    // ASSERT, so that `*c.members` below is read only when it is set. A count of 0 means accepted
    // but empty, which nullopt keeps apart from rejected.
    ASSERT_EQ(object.has_value(), c.members.has_value()) << c.body;
    if (object) {
      EXPECT_EQ(object->size(), *c.members) << c.body;
    }
  }
}

TEST(DecodeObject, KeepsMemberValues) {
  const std::optional<Object> object =
      decodeObject(R"({"error":"Internal Server Error","status":500})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->at("error").string, "Internal Server Error");
  EXPECT_EQ(object->at("status").number, 500);
}

}  // namespace
}  // namespace json
