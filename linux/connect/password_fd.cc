#include "password_fd.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "quote.h"
#include "secrets.h"
#include "unicode.h"

namespace gateway {
namespace {

Failure invalidValue(std::string_view value, std::string_view why) {
  return Failure{"invalid value " + quote(value) + " for " + kPasswordFdVariable + ": " +
                 std::string(why)};
}

std::string named(int fd) {
  return std::string(kPasswordFdVariable) + "=" + std::to_string(fd);
}

// One byte into `c`: 1, 0 at the end of input, -1 on a failure. A signal
// that interrupts the read is no failure.
ssize_t readByte(int fd, char* c) {
  ssize_t n;
  do {
    n = ::read(fd, c, 1);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Reads into `line` (room for kMaxHandedPassword bytes already kept, so it
// never grows and leaves a partial copy behind) up to a newline or the end
// of input. One byte at a time: what follows the line stays unread.
Result<Ok> readLine(int fd, std::string& line) {
  std::size_t taken = 0;
  char c;
  for (;;) {
    ssize_t n = readByte(fd, &c);
    if (n < 0) {
      const int cause = errno;
      return Failure{"cannot read the password from " + named(fd) + ": " +
                     std::strerror(cause)};
    }
    if (n == 0 || c == '\n') return Ok{};
    if (++taken > kMaxHandedPassword) {
      return Failure{"the password on " + named(fd) + " is longer than " +
                     std::to_string(kMaxHandedPassword) + " bytes"};
    }
    if (c != '\r') line += c;
  }
}

}  // namespace

Result<int> passwordFd(std::string_view value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return invalidValue(value, "not a file descriptor number");
  }
  long long fd = 0;
  for (char digit : value) {
    fd = fd * 10 + (digit - '0');
    if (fd > INT_MAX) return invalidValue(value, "not a file descriptor number");
  }
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO) {
    return invalidValue(value, "standard output and error carry the run's line");
  }
  return static_cast<int>(fd);
}

Result<Ok> readHandedPassword(int fd, std::string& password) {
  std::string line;
  line.reserve(kMaxHandedPassword);
  Result<Ok> read = readLine(fd, line);
  ::close(fd);
  if (read.ok()) {
    std::string trimmed = unicode::trimSpace(line);
    password.assign(trimmed);  // into password's own buffer: no copy in between
    wipe(trimmed);
  }
  wipe(line);
  return read;
}

}  // namespace gateway
