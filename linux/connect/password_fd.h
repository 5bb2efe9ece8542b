// The password handed over on a file descriptor that the environment names,
// for a caller that must keep it out of every command line (a router's init
// script, which has no terminal to type it at).
#ifndef CONNECT_PASSWORD_FD_H_
#define CONNECT_PASSWORD_FD_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "result.h"

namespace gateway {

// The variable naming the descriptor. Unset or empty, the password is asked
// for at the prompt.
constexpr char kPasswordFdVariable[] = "CONNECT_PASSWORD_FD";

// The longest password line read from the descriptor: what a terminal takes
// as one line at the prompt.
constexpr std::size_t kMaxHandedPassword = 4095;

// The descriptor that `value`, the variable's value, names: a decimal number
// of a descriptor other than standard output and error, which carry the
// run's line. Else the Failure is a whole line naming the variable.
Result<int> passwordFd(std::string_view value);

// Reads the password from `fd` as the prompt reads a typed answer: the bytes
// up to the first newline or the end of input, without carriage returns,
// trimmed of white space; nothing is printed and no terminal is touched.
// Closes `fd` on every path. A read failure or a line longer than
// kMaxHandedPassword is a Failure line naming the variable and `fd`, and
// leaves `password` empty. What was read leaves no other copy behind.
Result<Ok> readHandedPassword(int fd, std::string& password);

}  // namespace gateway

#endif  // CONNECT_PASSWORD_FD_H_
