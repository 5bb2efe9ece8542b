#include "outcome.h"

#include <sys/wait.h>
#include <sysexits.h>

namespace unit {
namespace {

constexpr std::string_view kConnected = "Connected! ";
constexpr std::string_view kSuccessLines[] = {"Disconnected!",
                                              "All connections disconnected!"};
constexpr std::string_view kUnreachable = "Post ";
constexpr std::string_view kNoUsableAnswer = "Incorrect server response!";
// The first line of the connector's usage text, its only output of more
// than one line.
constexpr std::string_view kUsage = "Usages:\n";

bool isSuccess(std::string_view line) {
  if (line.substr(0, kConnected.size()) == kConnected) return true;
  for (std::string_view success : kSuccessLines) {
    if (line == success) return true;
  }
  return false;
}

bool isTransient(std::string_view line) {
  return line.substr(0, kUnreachable.size()) == kUnreachable || line == kNoUsableAnswer;
}

bool isUsage(std::string_view output) {
  return output.substr(0, kUsage.size()) == kUsage;
}

// A line is text ended by the only newline in it.
bool isOneLine(std::string_view output) {
  // Without the empty check, size() - 1 would wrap to npos, which find also returns, and no output
  // would pass as a line.
  return !output.empty() && output.find('\n') == output.size() - 1;
}

int lineStatus(std::string_view output) {
  if (output.empty()) return EX_TEMPFAIL;
  if (output.back() != '\n') return EX_SOFTWARE;  // cut short
  // Lines of the gateway's own text, whose line ends the connector prints
  // as they are: a refusal, as a single line of it is.
  if (!isOneLine(output)) return isUsage(output) ? EX_SOFTWARE : EX_NOPERM;
  std::string_view line = output.substr(0, output.size() - 1);
  if (isSuccess(line)) return 0;
  return isTransient(line) ? EX_TEMPFAIL : EX_NOPERM;
}

}  // namespace

int outcomeStatus(int waitStatus, std::string_view output) {
  if (!WIFEXITED(waitStatus)) return EX_SOFTWARE;
  switch (WEXITSTATUS(waitStatus)) {
    case 0:
      return lineStatus(output);
    case 2:
      return EX_CONFIG;
    default:
      return EX_SOFTWARE;
  }
}

}  // namespace unit
