/*
 * Reads options from the arguments one at a time until something other than an option turns up.
 * parse() owns a Cursor and calls parseOne() in a loop; that splits the argument, finds the Flag
 * registered by addText() or addSwitch() and hands it to apply(), which moves the same Cursor on
 * again when a text value is an argument of its own. Values land in the FlagSet as they are read,
 * so those set before a failure stay set. Only parseOrExit() prints or ends the process.
 */
#include "flags.h"

#include <cstdlib>
#include <optional>

#include "output.h"
#include "quote.h"

namespace flags {
namespace {

// The registered option called `name`, or null; const or not as `set` is.
template <typename Set>
auto findIn(Set& set, std::string_view name) -> decltype(&set.flags.front()) {
  for (auto& flag : set.flags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

using gateway::Failure;
using gateway::Ok;
using gateway::Result;

// Switch values accepted after "=".
std::optional<bool> parseSwitch(std::string_view value) {
  for (std::string_view yes : {"1", "t", "T", "true", "True", "TRUE"}) {
    if (value == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "False", "FALSE"}) {
    if (value == no) return false;
  }
  return std::nullopt;
}

// Passed by reference from parse() down to apply(), so that each continues where the other
// stopped; `args` must outlive it.
struct Cursor {
  const std::vector<std::string_view>& args;
  std::size_t next = 0;
};

Result<Ok> applySwitch(Flag& flag, bool hasValue, std::string_view value) {
  // A bare switch is on and does not look at the next argument: in "-g false", the word "false" is
  // a plain word that ends parsing.
  std::optional<bool> on = hasValue ? parseSwitch(value) : true;
  if (!on) {
    return Failure{"invalid boolean value " + gateway::quote(value) + " for -" +
                   flag.name + ": parse error"};
  }
  flag.on = *on;
  return Ok{};
}

// Sets `flag` from one option; `value` is what followed "=", if any.
Result<Ok> apply(Flag& flag, bool hasValue, std::string_view value, Cursor& cursor) {
  if (flag.kind == Kind::Switch) return applySwitch(flag, hasValue, value);
  if (!hasValue) {
    if (cursor.next == cursor.args.size()) {
      return Failure{"flag needs an argument: -" + flag.name};
    }
    // Taken whatever it looks like: a leading dash does not make it an option here.
    value = cursor.args[cursor.next++];
  }
  flag.text = std::string(value);
  flag.given.push_back(value);
  return Ok{};
}

// What parsing does after one argument.
enum class Step { Next, Stop, Help };

// Parses the option at the cursor.
Result<Step> parseOne(FlagSet& set, Cursor& cursor) {
  if (cursor.next == cursor.args.size()) return Step::Stop;
  std::string_view arg = cursor.args[cursor.next];
  if (arg.size() < 2 || arg[0] != '-') return Step::Stop;
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  // Tested before the syntax check below, which would refuse its empty name.
  if (arg == "--") {
    ++cursor.next;
    return Step::Stop;
  }
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Failure{"bad flag syntax: " + gateway::quoteIfNeeded(arg)};
  }
  // Moved past the option first, so that apply() finds a separate value at the cursor.
  ++cursor.next;
  std::size_t equals = name.find('=', 1);
  bool hasValue = equals != std::string_view::npos;
  std::string_view value = hasValue ? name.substr(equals + 1) : std::string_view();
  name = name.substr(0, equals);
  Flag* flag = findIn(set, name);
  if (flag == nullptr) {
    // Reached only when the lookup failed, so a set can register an "h" of its own.
    if (name == "h" || name == "help") return Step::Help;
    return Failure{"flag provided but not defined: -" + gateway::quoteIfNeeded(name)};
  }
  Result<Ok> applied = apply(*flag, hasValue, value, cursor);
  if (!applied.ok()) return Failure{applied.failure()};
  return Step::Next;
}

}  // namespace

void addText(FlagSet& set, std::string name, std::string help) {
  // Growing the vector may move its flags, so a pointer from find() holds only until the next
  // option is added.
  set.flags.push_back({std::move(name), Kind::Text, std::move(help), {}, false, {}});
}

void addSwitch(FlagSet& set, std::string name, std::string help) {
  set.flags.push_back({std::move(name), Kind::Switch, std::move(help), {}, false, {}});
}

Flag* find(FlagSet& set, std::string_view name) { return findIn(set, name); }

std::string text(const FlagSet& set, std::string_view name) {
  const Flag* flag = findIn(set, name);
  return flag ? flag->text : std::string();
}

bool isOn(const FlagSet& set, std::string_view name) {
  const Flag* flag = findIn(set, name);
  return flag && flag->on;
}

Result<Parsed> parse(FlagSet& set, const std::vector<std::string_view>& args) {
  Cursor cursor{args};
  for (;;) {
    Result<Step> step = parseOne(set, cursor);
    if (!step.ok()) return Failure{step.failure()};
    if (step.value() == Step::Help) return Parsed::Help;
    if (step.value() == Step::Stop) return Parsed::Done;
  }
}

void parseOrExit(FlagSet& set, const std::vector<std::string_view>& args) {
  Result<Parsed> result = parse(set, args);
  if (result.ok() && result.value() == Parsed::Done) return;
  if (!result.ok()) gateway::printLine(result.failure(), stderr);
  if (set.usage) set.usage();
  std::exit(2);
}

}  // namespace flags
