// Running the connector with its answer to the password prompt ready.
#ifndef CONNECT_UNIT_RUN_H_
#define CONNECT_UNIT_RUN_H_

#include <optional>
#include <string>
#include <vector>

namespace unit {

// How a program run ended: its wait status and the start of its standard
// output (up to kMaxOutputSize bytes).
struct Finished {
  int waitStatus = 0;
  std::string output;
};

constexpr std::size_t kMaxOutputSize = 64 * 1024;

// Runs the program argv[0] with the arguments argv and waits for it to end;
// its standard error is ours. With `typed`, its standard input is a fresh
// pseudo-terminal with `typed` and a newline already waiting on it as a
// line, echo off and no key special (erase, interrupt, end of file, ...), so
// a program that reads a line from its terminal gets those bytes as they are
// and nothing shows them; the terminal is gone when the run ends. Without
// it, standard input is /dev/null. Prints one line and returns nothing when
// the program cannot be started.
std::optional<Finished> runProgram(const std::vector<std::string>& argv,
                                   const std::optional<std::string>& typed);

}  // namespace unit

#endif  // CONNECT_UNIT_RUN_H_
