/*
 * Maps a finished run to a sysexits.h status in two stages. The wait status is judged first, and
 * the text counts only after a normal exit with status 0. The text must then be one ended line,
 * compared without its newline against the success lines and then the transient ones.
 */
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

// A line is text ended by the only newline in it.
bool isOneLine(std::string_view output) {
  // Without the empty check, size() - 1 would wrap to npos, which find also returns, and no output
  // would pass as a line.
  return !output.empty() && output.find('\n') == output.size() - 1;
}

int lineStatus(std::string_view output) {
  if (output.empty()) return EX_TEMPFAIL;
  if (!isOneLine(output)) return EX_SOFTWARE;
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
