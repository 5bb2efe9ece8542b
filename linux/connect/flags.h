// The connector's option set: options written "-name", "--name",
// "-name=value" or "-name value", parsed up to the first plain word.
#ifndef CONNECT_FLAGS_H_
#define CONNECT_FLAGS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace flags {

enum class Kind { Text, Switch };

struct Flag {
  std::string name;
  Kind kind;
  std::string help;  // kept with the option; the usage action prints its own text
  std::string text;  // the value of a Text option
  bool on = false;   // the value of a Switch
  // Each value a Text option was given, as it lies in the arguments parse()
  // read, in order: the last one is `text`.
  std::vector<std::string_view> given;
};

struct FlagSet {
  std::vector<Flag> flags;
  std::function<void()> usage;  // run on a parse error and on -h or -help
};

void addText(FlagSet& set, std::string name, std::string help);
void addSwitch(FlagSet& set, std::string name, std::string help);

// The registered option called `name`, or null.
Flag* find(FlagSet& set, std::string_view name);

// The value of a registered option; empty text or off for an unknown name.
std::string text(const FlagSet& set, std::string_view name);
bool isOn(const FlagSet& set, std::string_view name);

// How a parse that did not fail ended.
enum class Parsed {
  Done,  // the options are read
  Help,  // "h" or "help" was asked for
};

// Parses `args` (the program name excluded) into the set's values. Parsing
// stops without error at the first argument that is not an option, after a
// lone "--", or when the arguments run out; what follows is left alone.
// Returns Help for the undefined names "h" and "help". Fails, with the line
// for standard error (without newline), on bad syntax, an undefined name, a
// bad switch value or a text option without its value. Does not print and
// does not run the usage action.
gateway::Result<Parsed> parse(FlagSet& set, const std::vector<std::string_view>& args);

// Parses like parse(); on a failure prints its line to standard error, then
// on a failure or Help runs the usage action and exits with status 2.
void parseOrExit(FlagSet& set, const std::vector<std::string_view>& args);

}  // namespace flags

#endif  // CONNECT_FLAGS_H_
