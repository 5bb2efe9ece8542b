// The connector's entry: parse the options, then run one gateway command or
// print the usage text.
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "flags.h"
#include "options.h"
#include "output.h"
#include "passwd.h"
#include "secrets.h"
#include "usage.h"

namespace gateway {
namespace {

// The password -p gave, else the one typed at the prompt.
std::string givenOrAsked(const flags::FlagSet& set) {
  std::string given = flags::text(set, "p");
  std::string password = given.empty() ? getPasswd() : given;
  wipe(given);
  return password;
}

void dispatch(const flags::FlagSet& set, std::string_view program) {
  std::string password = needsPassword(set) ? givenOrAsked(set) : std::string();
  std::string user = flags::text(set, "u");
  switch (chooseAction(set, password)) {
    case Action::Usage:
      printusage(program);
      break;
    case Action::Connect:
      authen(user, password, flags::isOn(set, "g"));
      break;
    case Action::Close:
      close();
      break;
    case Action::CloseAll:
      closeAll(user, password);
      break;
  }
  wipe(password);
}

// Every -p value leaves the arguments, which other users can read; the
// option set keeps its own copy until the run is over.
void wipePasswordArguments(flags::FlagSet& set) {
  for (std::string_view value : flags::find(set, "p")->given) wipeArgument(value);
}

int run(const std::string& program, const std::vector<std::string_view>& args) {
  flags::FlagSet set = connectorFlags(program);
  flags::parseOrExit(set, args);
  wipePasswordArguments(set);
  dispatch(set, program);
  wipe(flags::find(set, "p")->text);
  return finishOutput();
}

}  // namespace
}  // namespace gateway

int main(int argc, char** argv) {
  gateway::keepOutOfDumps();
  std::string program = argc > 0 ? argv[0] : "";
  return gateway::run(program, {argv + (argc > 0 ? 1 : 0), argv + argc});
}
