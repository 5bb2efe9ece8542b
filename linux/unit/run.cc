#include "run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace unit {
namespace {

// A file descriptor of the run, closed on every way out of it.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int open) : fd(open) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Where the program's standard input comes from; `master` stays open until
// the program has ended, so the line it may read is not taken away.
struct Input {
  Fd master;
  Fd stdinFd;
};

constexpr int kKeys[] = {VINTR,  VQUIT, VERASE, VKILL,    VEOF,    VEOL,   VEOL2,
                         VSTART, VSTOP, VSUSP,  VREPRINT, VWERASE, VLNEXT, VDISCARD};

// Whole lines, no echo, no key with a meaning of its own: what is written to
// the terminal is the line read from it, byte for byte.
termios literalLines(termios settings) {
  settings.c_lflag &=
      ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  settings.c_lflag |= ICANON;
  settings.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | ISTRIP | INLCR | IGNCR | ICRNL);
  for (int key : kKeys) settings.c_cc[key] = _POSIX_VDISABLE;
  return settings;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return true;
}

// Echo is off before the line is written, so that it never shows.
bool openTerminal(Input& input, const std::string& line) {
  input.master.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (input.master.fd < 0 || grantpt(input.master.fd) != 0 ||
      unlockpt(input.master.fd) != 0 ||
      ptsname_r(input.master.fd, name, sizeof name) != 0) {
    return false;
  }
  input.stdinFd.fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings;
  if (input.stdinFd.fd < 0 || tcgetattr(input.stdinFd.fd, &settings) != 0) return false;
  settings = literalLines(settings);
  return tcsetattr(input.stdinFd.fd, TCSANOW, &settings) == 0 &&
         writeAll(input.master.fd, line + "\n");
}

bool openInput(Input& input, const std::optional<std::string>& typed) {
  if (typed) return openTerminal(input, *typed);
  input.stdinFd.fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return input.stdinFd.fd >= 0;
}

// A program that can't be run is found out before the spawn: where vfork is
// a plain fork (qemu-user), posix_spawn can't tell that the exec failed.
int spawn(const std::vector<std::string>& args, int stdinFd, int stdoutFd, pid_t& pid) {
  if (access(args[0].c_str(), X_OK) != 0) return errno;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Reads to the end, keeping the first kMaxOutputSize bytes.
std::string readOutput(int fd) {
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    std::size_t room = kMaxOutputSize - output.size();
    output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  return output;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::nullopt_t failed(const char* what, const std::string& program, int error) {
  std::printf("connect-unit: %s %s: %s\n", what, program.c_str(), std::strerror(error));
  return std::nullopt;
}

}  // namespace

std::optional<Finished> runProgram(const std::vector<std::string>& argv,
                                   const std::optional<std::string>& typed) {
  Input input;
  if (!openInput(input, typed)) return failed("no standard input to run", argv[0], errno);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return failed("no pipe to run", argv[0], errno);
  Fd reading(pipeFds[0]);
  Fd writing(pipeFds[1]);
  pid_t pid;
  int error = spawn(argv, input.stdinFd.fd, writing.fd, pid);
  if (error != 0) return failed("cannot run", argv[0], error);
  close(writing.fd);
  writing.fd = -1;
  Finished finished;
  finished.output = readOutput(reading.fd);
  finished.waitStatus = waitFor(pid);
  return finished;
}

}  // namespace unit
