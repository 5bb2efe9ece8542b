#include "secrets.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdlib>

namespace gateway {
namespace {

// Whether `size` bytes at `bytes` are all zero.
bool allZero(const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

TEST(Wipe, ClearsTheBytesAndTheSpareRoomItKeeps) {
  for (std::size_t size : {3, 15, 16, 300}) {
    std::string text(size, 'x');
    text.reserve(400);
    text.resize(size / 2);  // what was cut off still lies in the buffer
    const char* buffer = text.data();
    std::size_t capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer);  // the same buffer, no copy made
    EXPECT_TRUE(allZero(buffer, capacity)) << size;
  }
}

TEST(WipeArgument, ClearsOnlyThatPart) {
  char area[] = "-u\0001\0-p=secret\0next";
  wipeArgument(std::string_view(area + 8, 6));
  EXPECT_EQ(std::string(area, sizeof area - 1),
            std::string("-u\0001\0-p=\0\0\0\0\0\0\0next", 19));
}

TEST(KeepOutOfDumps, TheProcessIsNoLongerDumpable) {
  EXPECT_EXIT(
      {
        keepOutOfDumps();
        std::exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace gateway
