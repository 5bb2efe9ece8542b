// The connector's entry: parse the options, then run one gateway command or
// print the usage text.
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "flags.h"
#include "output.h"
#include "passwd.h"
#include "usage.h"

namespace {

void setupFlags(flags::FlagSet& set, std::string_view program) {
  set.usage = [program] { printusage(program); };
}

// With -c and no user, this host's connection is closed and no credentials
// are sent; otherwise a user needs a password, asked for if not given.
void dispatch(const flags::FlagSet& set, std::string_view program) {
  std::string user = flags::text(set, "u");
  std::string password = flags::text(set, "p");
  bool closing = flags::isOn(set, "c");
  if (closing && user.empty()) return gateway::close();
  if (!user.empty() && password.empty()) password = getPasswd();
  if (user.empty() || password.empty()) return printusage(program);
  if (closing) return gateway::closeAll(user, password);
  gateway::authen(user, password, flags::isOn(set, "g"));
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view program = argc > 0 ? argv[0] : "";
  flags::FlagSet set;
  setupFlags(set, program);
  flags::addText(set, "u", "student/staff ID");
  flags::addText(set, "p", "password");
  flags::addSwitch(set, "g", "IP access range");
  flags::addSwitch(set, "c", "close");
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  flags::parseOrExit(set, args);
  dispatch(set, program);
  return finishOutput();
}
