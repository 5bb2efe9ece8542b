// Standard output, where every result and failure line goes.
#ifndef CONNECT_OUTPUT_H_
#define CONNECT_OUTPUT_H_

#include <string_view>

namespace gateway {

// Writes `line` and a newline to standard output, whole: a gateway's string
// may hold a NUL byte. Every result and failure line, and the usage text, is
// written by this one function.
void printLine(std::string_view line);

// Flushes standard output, and returns the exit status of a run that has
// printed all it had to: 0, or 1 after saying on standard error, under the
// program's name as it was run, why the output did not all arrive (a full
// disk, a closed pipe). A line that was lost must not pass for one read.
int finishOutput();

}  // namespace gateway

#endif  // CONNECT_OUTPUT_H_
