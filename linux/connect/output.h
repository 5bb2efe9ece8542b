// The program's output: every result and failure line on standard output,
// an option error on standard error.
#ifndef CONNECT_OUTPUT_H_
#define CONNECT_OUTPUT_H_

#include <cstdio>
#include <string_view>

namespace gateway {

// Writes `line` and a newline to `stream`, whole: a gateway's string may hold
// a NUL byte. Every result and failure line, the usage text and an option
// error (on standard error) is written by this one function.
void printLine(std::string_view line, std::FILE* stream = stdout);

// Flushes standard output, and returns the exit status of a run that has
// printed all it had to: 0, or 1 after saying on standard error, under the
// program's name as it was run, why the output did not all arrive (a full
// disk, a closed pipe). A line that was lost must not pass for one read.
int finishOutput();

}  // namespace gateway

#endif  // CONNECT_OUTPUT_H_
