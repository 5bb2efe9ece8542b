/*
 * Runs flags::parse() on argument lists and compares everything it leaves behind. parseArgs()
 * builds a new option set for each list, so no value carries over from one case to the next, and
 * folds the outcome, the message and four option values into one Parsed. The table walks through
 * plain words, syntax, switch values, errors and help. The last test builds its own set instead,
 * because it checks where in memory the values came from, which Parsed does not record.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include "options.h"

namespace {

// How a parse ended, as one value to compare.
enum class Status { Done, Help, Error };

// Not flags::Parsed, which tells only how a parse ended; the tests write that one with its
// namespace. Cases fill the members by position, so their order matters to every row of the table.
struct Parsed {
  Status status;
  std::string error;
  std::string u, p;
  bool g, c;
};

bool operator==(const Parsed& a, const Parsed& b) {
  return a.status == b.status && a.error == b.error && a.u == b.u && a.p == b.p &&
         a.g == b.g && a.c == b.c;
}

// GoogleTest finds this by the argument's type and uses it to show both sides of a failed
// comparison; without it they would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const Parsed& p) {
  return out << "{status " << static_cast<int>(p.status) << ", error \"" << p.error
             << "\", u \"" << p.u << "\", p \"" << p.p << "\", g " << p.g << ", c " << p.c
             << "}";
}

Parsed parseArgs(const std::vector<std::string_view>& args) {
  flags::FlagSet set = gateway::connectorFlags("connect");
  gateway::Result<flags::Parsed> result = flags::parse(set, args);
  // The order matters: value() is asked for only once ok() has held.
  Status status = !result.ok()                            ? Status::Error
                  : result.value() == flags::Parsed::Help ? Status::Help
                                                          : Status::Done;
  // The options are read after a failure or a help request too, which lets a case check what was
  // set before parsing ended.
  return {status,
          result.ok() ? "" : result.failure(),
          flags::text(set, "u"),
          flags::text(set, "p"),
          flags::isOn(set, "g"),
          flags::isOn(set, "c")};
}

constexpr Status kDone = Status::Done;
constexpr Status kHelp = Status::Help;
constexpr Status kError = Status::Error;

struct Case {
  std::vector<std::string_view> args;
  Parsed want;
};

// An error row can expect values as well as a message: in {"-u", "1", "--p"} the first option
// takes "1", then the arguments run out at the second, so the row wants the message for p together
// with u "1".
const Case kCases[] = {
    // Parsing runs to the end, or stops quietly at a plain word, a lone "-",
    // an empty argument or "--"; what follows is never seen.
    {{}, {kDone, "", "", "", false, false}},
    {{"-u", "123456", "-p", "pw", "-g"}, {kDone, "", "123456", "pw", true, false}},
    {{"-u", "123456", "extra", "-p", "x"}, {kDone, "", "123456", "", false, false}},
    {{"foo", "-u", "123456"}, {kDone, "", "", "", false, false}},
    {{"-", "-c"}, {kDone, "", "", "", false, false}},
    {{"", "-c"}, {kDone, "", "", "", false, false}},
    {{"-c", "--", "-u", "1"}, {kDone, "", "", "", false, true}},
    {{"-g", "false", "-u", "123456"}, {kDone, "", "", "", true, false}},
    // One or two dashes; "=" splits name and value from the name's second
    // character on.
    {{"--u=7", "--c"}, {kDone, "", "7", "", false, true}},
    {{"-p=a=b", "-u="}, {kDone, "", "", "a=b", false, false}},
    {{"-u", "-p", "x"}, {kDone, "", "-p", "", false, false}},
    {{"-u", "", "-c"}, {kDone, "", "", "", false, true}},
    {{"-u", "1", "-u", "2", "-c", "-c=false"}, {kDone, "", "2", "", false, false}},
    // Switch values.
    {{"-g=1", "-c=t"}, {kDone, "", "", "", true, true}},
    {{"-g=T", "-c=true"}, {kDone, "", "", "", true, true}},
    {{"-g=True", "-c=TRUE"}, {kDone, "", "", "", true, true}},
    {{"-g", "-g=0", "-c", "-c=f"}, {kDone, "", "", "", false, false}},
    {{"-g", "-g=F", "-c", "-c=false"}, {kDone, "", "", "", false, false}},
    {{"-g", "-g=False", "-c", "-c=FALSE"}, {kDone, "", "", "", false, false}},
    {{"-g=yes"},
     {kError, "invalid boolean value \"yes\" for -g: parse error", "", "", false, false}},
    {{"-c="},
     {kError, "invalid boolean value \"\" for -c: parse error", "", "", false, false}},
    {{"-c=tRUE"},
     {kError, "invalid boolean value \"tRUE\" for -c: parse error", "", "", false,
      false}},
    {{"-g=\"a\\\x01\xff"},
     {kError, "invalid boolean value \"\\\"a\\\\\\u0001\\xff\" for -g: parse error", "",
      "", false, false}},
    // Syntax errors carry the whole argument, undefined names the bare name.
    {{"---u"}, {kError, "bad flag syntax: ---u", "", "", false, false}},
    {{"-=x"}, {kError, "bad flag syntax: -=x", "", "", false, false}},
    {{"--=x"}, {kError, "bad flag syntax: --=x", "", "", false, false}},
    {{"-x"}, {kError, "flag provided but not defined: -x", "", "", false, false}},
    {{"--xy=z"}, {kError, "flag provided but not defined: -xy", "", "", false, false}},
    {{"-U", "1"}, {kError, "flag provided but not defined: -U", "", "", false, false}},
    // An argument that would not print as it is, on one line, is quoted.
    {{"---u\nx"}, {kError, "bad flag syntax: \"---u\\nx\"", "", "", false, false}},
    {{"-x\x1b[2J=1"},
     {kError, "flag provided but not defined: -\"x\\u001b[2J\"", "", "", false, false}},
    {{"--\xff\"\r"},
     {kError, "flag provided but not defined: -\"\\xff\\\"\\r\"", "", "", false, false}},
    {{"-\u00e9t\u00e9"},
     {kError, "flag provided but not defined: -\u00e9t\u00e9", "", "", false, false}},
    {{"-u"}, {kError, "flag needs an argument: -u", "", "", false, false}},
    {{"-u", "1", "--p"}, {kError, "flag needs an argument: -p", "1", "", false, false}},
    // Help names end parsing with no message; values set before them stay.
    {{"-h"}, {kHelp, "", "", "", false, false}},
    {{"-c", "--help", "-x"}, {kHelp, "", "", "", false, true}},
    {{"-help=1"}, {kHelp, "", "", "", false, false}},
    {{"-H"}, {kError, "flag provided but not defined: -H", "", "", false, false}},
};

TEST(FlagsParse, Table) {
  for (const Case& c : kCases) {
    std::string shown;
    // The brackets keep an empty argument visible and show where one argument ends and the next
    // begins.
    for (auto arg : c.args) shown += "[" + std::string(arg) + "]";
    EXPECT_EQ(parseArgs(c.args), c.want) << "args " << shown;
  }
}

TEST(FlagsParse, ErrorStopsAtTheBadOption) {
  // The switch before the bad option is on, and "-g" after it is not reached, so g stays off.
  EXPECT_EQ(parseArgs({"-c", "-x", "-g"}),
            (Parsed{kError, "flag provided but not defined: -x", "", "", false, true}));
}

// The program wipes a password from its arguments once they are parsed: the
// value must not depend on them, and every place a value came from is known.
TEST(FlagsParse, TextValuesAreCopiesAndTheirPlacesAreKept) {
  // Three ways to a value: an argument of its own, one that looks like an option ("-p" after
  // "-u"), and one behind "=". The "-p" and "x" after "stop" must leave no trace.
  std::string argv[] = {"-p", "one",   "-u",   "-p", "--p=two",
                        "-p", "three", "stop", "-p", "x"};
  // The views point into the strings of `argv`, which stay in place to the end of the test, so
  // comparing addresses is meaningful.
  std::vector<std::string_view> args(std::begin(argv), std::end(argv));
  flags::FlagSet set;
  flags::addText(set, "u", "");
  flags::addText(set, "p", "");
  gateway::Result<flags::Parsed> result = flags::parse(set, args);
  ASSERT_TRUE(result.ok() && result.value() == flags::Parsed::Done);
  const flags::Flag& p = *flags::find(set, "p");
  ASSERT_EQ(p.given.size(), 3u);
  EXPECT_EQ(p.given[0].data(), argv[1].data());
  // The value of "--p=two" starts after the four bytes "--p=", inside the argument itself.
  EXPECT_EQ(p.given[1].data(), argv[4].data() + 4);
  EXPECT_EQ(p.given[1].size(), 3u);
  EXPECT_EQ(p.given[2].data(), argv[6].data());
  EXPECT_EQ(flags::find(set, "u")->given.at(0).data(), argv[3].data());
  // Overwrites each argument at its own length, as a wipe would; a `text` that still pointed into
  // them would now read as zero bytes.
  for (std::string& arg : argv) arg.assign(arg.size(), '\0');
  EXPECT_EQ(p.text, "three");
  EXPECT_EQ(flags::text(set, "u"), "-p");
  EXPECT_EQ(flags::find(set, "g"), nullptr);
}

}  // namespace
