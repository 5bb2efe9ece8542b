// The usage text.
#ifndef CONNECT_USAGE_H_
#define CONNECT_USAGE_H_

#include <string_view>

namespace gateway {

// Prints the 22-line usage text on standard output; `program` is the program
// name as invoked, path included.
void printusage(std::string_view program);

}  // namespace gateway

#endif  // CONNECT_USAGE_H_
