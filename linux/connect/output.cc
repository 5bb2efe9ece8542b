#include "output.h"

#include <cerrno>
#include <cstring>

namespace gateway {

void printLine(std::string_view line, std::FILE* stream) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
}

int finishOutput() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "%s: write error: %s\n", program_invocation_name,
               errno != 0 ? std::strerror(errno) : "output lost");
  return 1;
}

}  // namespace gateway
