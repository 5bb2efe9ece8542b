// The exchange's overall time limit, held by a thread of its own.
#ifndef CONNECT_WATCHDOG_H_
#define CONNECT_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace gateway {

// libcurl checks its own time limit only between the reads it waits for, and
// some peers never let a read end: a proxy's endless reply to CONNECT, a
// flood of HTTP/2 control frames, name servers that never answer while the
// resolver thread is waited for. So the limit is kept here instead: at the
// deadline the line last given is printed and the process ends as a run
// that printed its line does (finishOutput()).
class Watchdog {
 public:
  // Starts the clock; `line` is what the deadline prints until setLine().
  Watchdog(std::chrono::steady_clock::time_point deadline, std::string line);
  // Stops the clock; waits for the end of the process if it has already run
  // out, so that no other line can follow the one it printed.
  ~Watchdog();

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The line the deadline prints from now on, without its newline.
  void setLine(std::string line);

 private:
  void watch();

  std::chrono::steady_clock::time_point deadline_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::string line_;
  std::thread thread_;
};

}  // namespace gateway

#endif  // CONNECT_WATCHDOG_H_
