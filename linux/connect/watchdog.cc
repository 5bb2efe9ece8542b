#include "watchdog.h"

#include <unistd.h>

#include <cerrno>

namespace gateway {
namespace {

// write(2) in full: stdio would take a lock the main thread may hold.
bool writeAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Watchdog::Watchdog(std::chrono::steady_clock::time_point deadline, std::string line)
    : deadline_(deadline), line_(std::move(line)), thread_(&Watchdog::watch, this) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_one();
  thread_.join();
}

void Watchdog::setLine(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  line_ = std::move(line);
}

// The mutex stays held to the end of the process, so the main thread can
// neither change the line nor print one of its own.
void Watchdog::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_.wait_until(lock, deadline_, [this] { return stopping_; })) return;
  _exit(writeAll(line_ + "\n") ? 0 : 1);
}

}  // namespace gateway
