#include "turn.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>

namespace unit {
namespace {

constexpr std::chrono::milliseconds kRetryEvery{50};

// Binds `name` in the abstract namespace (a leading NUL, no file); -1 with
// errno EADDRINUSE while another socket has it.
int bindAbstract(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return fd;
  int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

Turn::~Turn() {
  if (socket >= 0) ::close(socket);
}

void takeTurn(Turn& turn, std::string_view name, std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    turn.socket = bindAbstract(name);
    // Only a taken name is waited for: without sockets nothing could share
    // the gateway anyway, and the exchange goes ahead.
    if (turn.socket >= 0 || errno != EADDRINUSE) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      turn.waitedOut = true;
      return;
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace unit
