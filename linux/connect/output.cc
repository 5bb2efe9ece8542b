#include "output.h"

#include <cerrno>
#include <cstring>

namespace gateway {
namespace {

// Why a write to standard output first failed. Some C libraries (musl)
// write a line out as soon as it ends and drop it when the write fails, so
// the flush at the end finds nothing left to write and no cause to give.
int firstLoss = 0;

void noteLoss(std::FILE* stream) {
  if (stream == stdout && firstLoss == 0) firstLoss = errno;
}

}  // namespace

void printLine(std::string_view line, std::FILE* stream) {
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), stream) != line.size()) noteLoss(stream);
  if (std::fputc('\n', stream) == EOF) noteLoss(stream);
}

int finishOutput() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  const int cause = errno != 0 ? errno : firstLoss;
  std::fprintf(stderr, "%s: write error: %s\n", program_invocation_name,
               cause != 0 ? std::strerror(cause) : "output lost");
  return 1;
}

}  // namespace gateway
