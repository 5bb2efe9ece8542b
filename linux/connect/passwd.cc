#include "passwd.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "secrets.h"
#include "unicode.h"

namespace gateway {
namespace {

constexpr char kPrompt[] = "Enter Password: ";

// A terminal line holds 4095 bytes and its newline. Room for that from the
// start means growing the answer leaves no partial copies of it behind.
constexpr std::size_t kTerminalLine = 4096;

// While stopped, the shell gets the terminal back as it was.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Signals whose default action ends the process, besides the real-time ones.
// Linux has SIGSTKFLT on most processors and SIGEMT in its place on MIPS.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// What the prompt shares with its signal handlers. The handlers run with
// every handled signal blocked, so they never interrupt one another.
termios savedSettings;             // put back when the prompt ends, stops or is ended
termios hiddenSettings;            // in force while the prompt reads
volatile sig_atomic_t hiding = 0;  // the prompt is reading, or about to
sigset_t handledSignals;

using Handler = void (*)(int);

// Echo off; whole lines with the terminal's own editing and signal keys; a
// typed carriage return ends the line like a newline.
termios hiddenInput(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  settings.c_lflag |= ICANON | ISIG;
  settings.c_iflag |= ICRNL;
  return settings;
}

void putSettingsBack() { tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings); }

// Interrupted calls resume: a read goes on where the stop left it.
struct sigaction actionFor(Handler handler) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = handledSignals;
  action.sa_flags = SA_RESTART;
  return action;
}

void setAction(int signal, Handler handler) {
  struct sigaction action = actionFor(handler);
  sigaction(signal, &action, nullptr);
}

// Ends the program as `signal` would have, once this handler returns and the
// signal is unblocked, with the terminal as it was. What was typed and not
// yet read is part of a password: it is dropped first, so that neither the
// echo put back nor the program that reads the terminal next shows it.
void endRestored(int signal) {
  tcflush(STDIN_FILENO, TCIFLUSH);
  putSettingsBack();
  setAction(signal, SIG_DFL);
  raise(signal);
}

// After a continue: the settings the shell handed back are the ones to keep;
// input is hidden again before anything more is read, under a fresh prompt.
void hideAgain() {
  tcgetattr(STDIN_FILENO, &savedSettings);
  hiddenSettings = hiddenInput(savedSettings);
  tcsetattr(STDIN_FILENO, TCSANOW, &hiddenSettings);
  ssize_t shown = write(STDOUT_FILENO, kPrompt, sizeof kPrompt - 1);
  static_cast<void>(shown);  // a prompt that can't be shown changes nothing
}

// Stops the process with the terminal as it was and, once continued, hides
// the input again. SIGTTOU stays blocked throughout, so the settings can be
// changed from the background too.
void stopRestored(int signal) {
  int savedErrno = errno;
  putSettingsBack();
  setAction(signal, SIG_DFL);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // the process stops here
  sigprocmask(SIG_BLOCK, &only, nullptr);
  setAction(signal, stopRestored);
  if (hiding) hideAgain();
  errno = savedErrno;
}

// The prompt's handler for `signal`, or null for a signal left alone.
Handler handlerFor(int signal) {
  auto has = [signal](const auto& list) {
    return std::find(std::begin(list), std::end(list), signal) != std::end(list);
  };
  if (has(kStopSignals)) return stopRestored;
  if (has(kEndingSignals) || (signal >= SIGRTMIN && signal <= SIGRTMAX)) {
    return endRestored;
  }
  return nullptr;
}

struct Handlers {
  struct sigaction previous[NSIG];
  bool replaced[NSIG];
};

// A signal the caller chose to ignore stays ignored.
void installHandlers(Handlers& handlers) {
  sigemptyset(&handledSignals);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (handlerFor(signal)) sigaddset(&handledSignals, signal);
  }
  for (int signal = 1; signal < NSIG; ++signal) {
    Handler handler = handlerFor(signal);
    handlers.replaced[signal] =
        handler && sigaction(signal, nullptr, &handlers.previous[signal]) == 0 &&
        handlers.previous[signal].sa_handler != SIG_IGN;
    if (handlers.replaced[signal]) setAction(signal, handler);
  }
}

void restoreHandlers(const Handlers& handlers) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (handlers.replaced[signal]) sigaction(signal, &handlers.previous[signal], nullptr);
  }
}

// One byte, or false at the end of input or on a failure. A signal that
// interrupts the read is no failure (qemu-user interrupts it even for a
// signal that is ignored).
bool readByte(char* c) {
  ssize_t n;
  do {
    n = read(STDIN_FILENO, c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

// Reads bytes up to a newline, end of input or a read failure.
std::string readLine() {
  std::string line;
  line.reserve(kTerminalLine);
  char c;
  while (readByte(&c) && c != '\n') {
    if (c != '\r') line += c;
  }
  return line;
}

// Hides the input and keeps the prompt's signal handlers in place for as
// long as it lives; then puts the terminal's settings and the handlers back,
// on every path.
class HiddenInput {
 public:
  HiddenInput() {
    hiddenSettings = hiddenInput(savedSettings);
    installHandlers(handlers_);
    hiding = 1;
    hidden_ = tcsetattr(STDIN_FILENO, TCSANOW, &hiddenSettings) == 0;
  }
  ~HiddenInput() {
    hiding = 0;
    putSettingsBack();
    restoreHandlers(handlers_);
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

  // Whether the echo is off.
  bool hidden() const { return hidden_; }

 private:
  Handlers handlers_;
  bool hidden_;
};

std::string readHidden() {
  if (tcgetattr(STDIN_FILENO, &savedSettings) != 0) return {};
  HiddenInput input;
  return input.hidden() ? readLine() : std::string();
}

}  // namespace

std::string getPasswd() {
  std::fputs(kPrompt, stdout);
  std::fflush(stdout);
  std::string line = readHidden();
  std::string answer = unicode::trimSpace(line);
  wipe(line);
  return answer;
}

}  // namespace gateway
