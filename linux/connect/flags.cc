#include "flags.h"

#include <cstdio>
#include <cstdlib>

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

Result fail(std::string message) { return {Status::Error, std::move(message)}; }

// Switch values accepted after "=".
bool parseSwitch(std::string_view value, bool* on) {
  for (std::string_view yes : {"1", "t", "T", "true", "True", "TRUE"}) {
    if (value == yes) {
      *on = true;
      return true;
    }
  }
  for (std::string_view no : {"0", "f", "F", "false", "False", "FALSE"}) {
    if (value == no) {
      *on = false;
      return true;
    }
  }
  return false;
}

struct Cursor {
  const std::vector<std::string_view>& args;
  std::size_t next = 0;
};

// Sets `flag` from one option; `value` is what followed "=", if any.
Result apply(Flag& flag, bool hasValue, std::string_view value, Cursor& cursor) {
  if (flag.kind == Kind::Switch) {
    if (!hasValue) flag.on = true;
    if (hasValue && !parseSwitch(value, &flag.on)) {
      return fail("invalid boolean value " + quote(value) + " for -" + flag.name +
                  ": parse error");
    }
    return {Status::Done, {}};
  }
  if (!hasValue) {
    if (cursor.next == cursor.args.size()) {
      return fail("flag needs an argument: -" + flag.name);
    }
    value = cursor.args[cursor.next++];
  }
  flag.text = std::string(value);
  flag.given.push_back(value);
  return {Status::Done, {}};
}

// Parses the option at the cursor. Sets *more to false when parsing ends.
Result parseOne(FlagSet& set, Cursor& cursor, bool* more) {
  *more = false;
  if (cursor.next == cursor.args.size()) return {Status::Done, {}};
  std::string_view arg = cursor.args[cursor.next];
  if (arg.size() < 2 || arg[0] != '-') return {Status::Done, {}};
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  if (arg == "--") {
    ++cursor.next;
    return {Status::Done, {}};
  }
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return fail("bad flag syntax: " + quoteIfNeeded(arg));
  }
  ++cursor.next;
  std::size_t equals = name.find('=', 1);
  bool hasValue = equals != std::string_view::npos;
  std::string_view value = hasValue ? name.substr(equals + 1) : std::string_view();
  name = name.substr(0, equals);
  Flag* flag = findIn(set, name);
  if (flag == nullptr) {
    if (name == "h" || name == "help") return {Status::Help, {}};
    return fail("flag provided but not defined: -" + quoteIfNeeded(name));
  }
  *more = true;
  return apply(*flag, hasValue, value, cursor);
}

}  // namespace

void addText(FlagSet& set, std::string name, std::string help) {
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

Result parse(FlagSet& set, const std::vector<std::string_view>& args) {
  Cursor cursor{args};
  bool more = true;
  while (more) {
    Result result = parseOne(set, cursor, &more);
    if (result.status != Status::Done) return result;
  }
  return {Status::Done, {}};
}

void parseOrExit(FlagSet& set, const std::vector<std::string_view>& args) {
  Result result = parse(set, args);
  if (result.status == Status::Done) return;
  if (result.status == Status::Error) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
  }
  if (set.usage) set.usage();
  std::exit(2);
}

}  // namespace flags
