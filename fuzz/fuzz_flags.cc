// The option parser on argument lists made of the input, whose NUL bytes
// separate the arguments as they do in a real argv. Besides not crashing: a
// complete result never changes when another argument follows, so nothing
// past the arguments was read; every value comes from an argument; and an
// error is one printable line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "flags.h"
#include "options.h"

namespace {

// No arguments for empty input. The capacity is exact, so that an index past
// the arguments leaves the allocation.
std::vector<std::string_view> splitArguments(std::string_view input) {
  std::vector<std::string_view> args;
  if (input.empty()) return args;
  args.reserve(static_cast<std::size_t>(std::count(input.begin(), input.end(), '\0')) +
               1);
  for (;;) {
    const std::size_t end = input.find('\0');
    args.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return args;
    input.remove_prefix(end + 1);
  }
}

struct Outcome {
  flags::FlagSet set;
  bool failed = false;
  std::string error;  // the failure's line
  bool help = false;
};

// The connector's own options, parsed from `args`.
Outcome parse(const std::vector<std::string_view>& args) {
  Outcome outcome{gateway::connectorFlags("connect"), false, {}, false};
  gateway::Result<flags::Parsed> result = flags::parse(outcome.set, args);
  outcome.failed = !result.ok();
  if (outcome.failed) outcome.error = result.failure();
  outcome.help = result.ok() && result.value() == flags::Parsed::Help;
  return outcome;
}

bool sameValues(const flags::FlagSet& a, const flags::FlagSet& b) {
  for (std::size_t i = 0; i < a.flags.size(); ++i) {
    if (a.flags[i].text != b.flags[i].text || a.flags[i].on != b.flags[i].on)
      return false;
  }
  return true;
}

// A whole argument, or what follows an "=" in one.
bool comesFromArguments(std::string_view value,
                        const std::vector<std::string_view>& args) {
  for (std::string_view arg : args) {
    if (arg == value) return true;
    if (arg.size() > value.size() && arg.substr(arg.size() - value.size()) == value &&
        arg[arg.size() - value.size() - 1] == '=') {
      return true;
    }
  }
  return false;
}

bool isPrintableLine(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return !text.empty();
}

bool lacksItsValue(const Outcome& outcome) {
  return outcome.failed && outcome.error.rfind("flag needs an argument: ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args = splitArguments(input);
  const Outcome outcome = parse(args);

  if (outcome.failed)
    require(isPrintableLine(outcome.error), "an error is one printable line");
  for (const flags::Flag& flag : outcome.set.flags) {
    require(flag.text.empty() || comesFromArguments(flag.text, args),
            "a value comes from the arguments");
  }

  // Only an option still waiting for its value may take the next argument.
  args.push_back("next");
  const Outcome longer = parse(args);
  if (!lacksItsValue(outcome)) {
    require(longer.failed == outcome.failed && longer.help == outcome.help &&
                longer.error == outcome.error && sameValues(longer.set, outcome.set),
            "an argument after the end changes nothing");
  }
  return 0;
}
