#include "watchdog.h"

#include <unistd.h>

#include "output.h"

namespace gateway {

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
// neither change the line nor print one of its own; until it would, it
// leaves standard output alone.
void Watchdog::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_.wait_until(lock, deadline_, [this] { return stopping_; })) return;
  printLine(line_);
  _exit(finishOutput());
}

}  // namespace gateway
