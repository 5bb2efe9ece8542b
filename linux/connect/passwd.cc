#include "passwd.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "unicode.h"

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// The settings to put back if a signal ends the program mid-prompt. Only the
// signal handler and the prompt touch it.
termios savedSettings;

void restoreAndResignal(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

struct Handlers {
  struct sigaction previous[std::size(kEndingSignals)];
};

// A signal the caller chose to ignore stays ignored.
void installHandlers(Handlers& handlers) {
  struct sigaction action = {};
  action.sa_handler = restoreAndResignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], nullptr, &handlers.previous[i]);
    if (handlers.previous[i].sa_handler != SIG_IGN) {
      sigaction(kEndingSignals[i], &action, nullptr);
    }
  }
}

void restoreHandlers(const Handlers& handlers) {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &handlers.previous[i], nullptr);
  }
}

// Echo off; whole lines with the terminal's own editing and signal keys; a
// typed carriage return ends the line like a newline.
termios hiddenInput(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  settings.c_lflag |= ICANON | ISIG;
  settings.c_iflag |= ICRNL;
  return settings;
}

// Reads bytes up to a newline, end of input or a read failure.
std::string readLine() {
  std::string line;
  char c;
  while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    if (c != '\r') line += c;
  }
  return line;
}

std::string readHidden() {
  if (tcgetattr(STDIN_FILENO, &savedSettings) != 0) return {};
  Handlers handlers;
  installHandlers(handlers);
  termios hidden = hiddenInput(savedSettings);
  std::string line;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &hidden) == 0) {
    line = readLine();
    tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  }
  restoreHandlers(handlers);
  return line;
}

}  // namespace

std::string getPasswd() {
  std::fputs("Enter Password: ", stdout);
  std::fflush(stdout);
  return trimSpace(readHidden());
}

std::string trimSpace(std::string_view text) {
  while (!text.empty()) {
    unicode::Rune rune = unicode::decodeFirst(text);
    if (!unicode::isWhiteSpace(rune.code)) break;
    text.remove_prefix(rune.size);
  }
  while (!text.empty()) {
    unicode::Rune rune = unicode::decodeLast(text);
    if (!unicode::isWhiteSpace(rune.code)) break;
    text.remove_suffix(rune.size);
  }
  return std::string(text);
}
