// The connector's entry: parse the options, then run one gateway command or
// print the usage text.
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "flags.h"
#include "output.h"
#include "passwd.h"
#include "secrets.h"
#include "usage.h"

namespace {

void setupFlags(flags::FlagSet& set, std::string_view program) {
  set.usage = [program] { printusage(program); };
}

// The password -p gave, else the one typed at the prompt.
std::string givenOrAsked(const flags::FlagSet& set) {
  std::string given = flags::text(set, "p");
  std::string password = given.empty() ? getPasswd() : given;
  wipe(given);
  return password;
}

// With -c and no user, this host's connection is closed and no credentials
// are sent; otherwise a user needs a password, asked for if not given.
void dispatch(const flags::FlagSet& set, std::string_view program) {
  std::string user = flags::text(set, "u");
  bool closing = flags::isOn(set, "c");
  if (closing && user.empty()) return gateway::close();
  if (user.empty()) return printusage(program);
  std::string password = givenOrAsked(set);
  if (password.empty()) {
    printusage(program);
  } else if (closing) {
    gateway::closeAll(user, password);
  } else {
    gateway::authen(user, password, flags::isOn(set, "g"));
  }
  wipe(password);
}

// Every -p value leaves the arguments, which other users can read; the
// option set keeps its own copy until the run is over.
void wipePasswordArguments(flags::FlagSet& set) {
  for (std::string_view value : flags::find(set, "p")->given) wipeArgument(value);
}

}  // namespace

int main(int argc, char** argv) {
  keepOutOfDumps();
  std::string program = argc > 0 ? argv[0] : "";
  flags::FlagSet set;
  setupFlags(set, program);
  flags::addText(set, "u", "student/staff ID");
  flags::addText(set, "p", "password");
  flags::addSwitch(set, "g", "IP access range");
  flags::addSwitch(set, "c", "close");
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  flags::parseOrExit(set, args);
  wipePasswordArguments(set);
  dispatch(set, program);
  wipe(flags::find(set, "p")->text);
  return finishOutput();
}
