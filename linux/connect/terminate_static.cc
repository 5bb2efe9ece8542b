// The end of a program an exception escapes from, in the fully static build.
// GNU's C++ runtime's own handler names the exception's type, demangled,
// which links in its whole demangler: 40 KB of a binary meant for small
// hosts. This one says the same but the type's name, and aborts alike; LLVM's
// C++ runtime (the MIPS build's) ends the same way with it.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

void say(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<size_t>(written);
  }
}

[[noreturn]] void terminateVerbosely() {
  static bool terminating = false;
  if (terminating) {
    say("terminate called recursively\n");
    std::abort();
  }
  terminating = true;
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    say("terminate called without an active exception\n");
    std::abort();
  }
  say("terminate called after throwing an exception\n");
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& exception) {
    say("  what():  ");
    say(exception.what());
    say("\n");
  } catch (...) {
  }
  std::abort();
}

}  // namespace

#if defined(_LIBCPP_VERSION)
// LLVM's runtime is built to end silently (scripts/static/toolchain), so its
// demangler is not linked in either; this end is set before main runs.
namespace {
[[maybe_unused]] const std::terminate_handler runtimes_own =
    std::set_terminate(terminateVerbosely);
}  // namespace
#else
// GNU's runtime ends through this function, which this one replaces.
namespace __gnu_cxx {
void __verbose_terminate_handler() { terminateVerbosely(); }
}  // namespace __gnu_cxx
#endif
