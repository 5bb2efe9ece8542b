// The connector's entry: parse the options, then run one gateway command or
// print the usage text.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "flags.h"
#include "options.h"
#include "output.h"
#include "passwd.h"
#include "password_fd.h"
#include "result.h"
#include "secrets.h"
#include "usage.h"

namespace gateway {
namespace {

// The password on the descriptor CONNECT_PASSWORD_FD names. A descriptor
// that gives none ends the run as an option error does, with nothing sent.
std::string handedPassword(std::string_view value) {
  std::string password;
  Result<int> fd = passwordFd(value);
  Result<Ok> read =
      fd.ok() ? readHandedPassword(fd.value(), password) : Failure{fd.failure()};
  if (!read.ok()) {
    printLine(read.failure(), stderr);
    std::exit(2);
  }
  return password;
}

// The password handed over on a descriptor, else the one typed at the
// prompt.
std::string handedOrTyped() {
  const char* fd = std::getenv(kPasswordFdVariable);
  return fd == nullptr || *fd == '\0' ? getPasswd() : handedPassword(fd);
}

// The password -p gave, else one handed over or typed.
std::string givenOrAsked(const flags::FlagSet& set) {
  std::string given = flags::text(set, "p");
  std::string password = given.empty() ? handedOrTyped() : given;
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
