// connect-unit: runs the connector for connect.service and turns the line
// it prints into the unit's exit status, so that the unit fails when the
// host is not signed in and Restart=on-failure can try again.
//
//   connect-unit sign-in CONNECTOR [OPTION...]
//       signs $CONNECT_USER in, the password from the credential "password"
//       typed at the connector's prompt, so it is never in a command line
//   connect-unit sign-out CONNECTOR
//       closes this host's connection
//   connect-unit configured
//       whether sign-in has a user and a password, sending nothing, for a
//       unit that must not start without them
//
// Sign-in and sign-out wait their turn: one exchange with the gateway at a
// time on this host, whatever starts it (see turn.h).
//
// The line goes to standard output, the journal; the exit status is 0 for a
// success line and a sysexits.h status otherwise (see outcome.h). An empty
// user or password fails at once with EX_CONFIG, and nothing is sent.
#include <sysexits.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credential.h"
#include "outcome.h"
#include "quote.h"
#include "run.h"
#include "turn.h"

namespace unit {
namespace {

constexpr std::string_view kPrompt = "Enter Password: ";

int usage() {
  std::fputs(
      "usage: connect-unit sign-in CONNECTOR [OPTION...]\n"
      "       connect-unit sign-out CONNECTOR\n"
      "       connect-unit configured\n",
      stderr);
  return EX_USAGE;
}

int notConfigured(const std::string& what) {
  std::printf("connect-unit: not configured, nothing sent: %s\n", what.c_str());
  return EX_CONFIG;
}

// The journal gets what the connector printed as one line, or a line saying
// it printed nothing. The connector's own lines print as they are; the
// gateway's text may hold line ends and terminal controls, which would make
// entries of their own (one passing for a success) or move the terminal of
// whoever reads the journal, and is quoted.
int report(const std::optional<Finished>& finished, std::string_view output) {
  if (!finished) return EX_OSERR;
  if (output.empty()) std::puts("connect-unit: the connector printed nothing");
  std::string_view text = output;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty()) std::puts(gateway::quoteIfUnprintable(text).c_str());
  return outcomeStatus(finished->waitStatus, output);
}

// What is missing for a sign-in, if anything.
std::optional<std::string> missing(const std::string& password) {
  const char* user = std::getenv("CONNECT_USER");
  if (user == nullptr || *user == '\0') return "CONNECT_USER is empty";
  if (password.empty()) return "the password credential is empty";
  if (!isTypeable(password)) {
    return "the password must be one line of at most " +
           std::to_string(kMaxPasswordSize) + " bytes";
  }
  return std::nullopt;
}

std::optional<Finished> runInTurn(const std::vector<std::string>& argv,
                                  const std::optional<std::string>& typed) {
  Turn turn;
  takeTurn(turn);
  if (turn.waitedOut) {
    std::printf(
        "connect-unit: another exchange with the gateway has held its turn for %lld s:"
        " going ahead\n",
        static_cast<long long>(kLongestTurn.count() / 1000));
    std::fflush(stdout);
  }
  return runProgram(argv, typed);
}

int configured() {
  std::optional<std::string> problem = missing(readCredential("password"));
  return problem ? notConfigured(*problem) : 0;
}

int signIn(const std::string& connector, char** options) {
  std::string password = readCredential("password");
  if (std::optional<std::string> problem = missing(password))
    return notConfigured(*problem);
  std::vector<std::string> argv = {connector,
                                   std::string("-u=") + std::getenv("CONNECT_USER")};
  for (char** option = options; *option != nullptr; ++option) argv.push_back(*option);
  std::optional<Finished> finished = runInTurn(argv, password);
  std::string_view output = finished ? std::string_view(finished->output) : "";
  if (output.substr(0, kPrompt.size()) == kPrompt) output.remove_prefix(kPrompt.size());
  return report(finished, output);
}

int signOut(const std::string& connector) {
  std::optional<Finished> finished = runInTurn({connector, "-c"}, std::nullopt);
  return report(finished, finished ? std::string_view(finished->output) : "");
}

}  // namespace
}  // namespace unit

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "configured") return unit::configured();
  if (argc < 3) return unit::usage();
  std::string_view command = argv[1];
  if (command == "sign-in") return unit::signIn(argv[2], argv + 3);
  if (command == "sign-out" && argc == 3) return unit::signOut(argv[2]);
  return unit::usage();
}
