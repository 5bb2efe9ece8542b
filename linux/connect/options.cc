#include "options.h"

#include "usage.h"

namespace gateway {

flags::FlagSet connectorFlags(std::string_view program) {
  flags::FlagSet set;
  set.usage = [program = std::string(program)] { printusage(program); };
  flags::addText(set, "u", "student/staff ID");
  flags::addText(set, "p", "password");
  flags::addSwitch(set, "g", "IP access range");
  flags::addSwitch(set, "c", "close");
  return set;
}

bool needsPassword(const flags::FlagSet& set) { return !flags::text(set, "u").empty(); }

Action chooseAction(const flags::FlagSet& set, const std::string& password) {
  bool closing = flags::isOn(set, "c");
  if (!needsPassword(set)) return closing ? Action::Close : Action::Usage;
  if (password.empty()) return Action::Usage;
  return closing ? Action::CloseAll : Action::Connect;
}

}  // namespace gateway
