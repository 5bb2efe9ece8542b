#include "turn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace unit {
namespace {

using std::chrono::milliseconds;

// A name of this test's own, so that a connect-unit running on this host
// (or another test) is not in the way.
std::string testName() { return "connect-unit-test/" + std::to_string(::getpid()); }

bool takes(const std::string& name, milliseconds patience = milliseconds(0)) {
  Turn turn;
  takeTurn(turn, name, patience);
  return turn.socket >= 0 && !turn.waitedOut;
}

TEST(Turn, OneHolderAtATimeAndTheNameIsFreeWhenItEnds) {
  const std::string name = testName();
  {
    Turn first;
    takeTurn(first, name);
    ASSERT_GE(first.socket, 0);
    EXPECT_FALSE(first.waitedOut);
    auto start = std::chrono::steady_clock::now();
    Turn second;
    takeTurn(second, name, milliseconds(300));
    EXPECT_TRUE(second.waitedOut);
    EXPECT_LT(second.socket, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
    EXPECT_TRUE(takes(name + "/other")) << "another name is another turn";
  }
  EXPECT_TRUE(takes(name));
}

TEST(Turn, AWaiterGetsTheTurnWhenTheHolderEnds) {
  const std::string name = testName();
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe2(done, O_NONBLOCK), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    Turn turn;
    takeTurn(turn, name);
    if (::write(ready[1], "x", 1) != 1) ::_exit(2);
    ::usleep(400 * 1000);
    // Said before it ends holding: the kernel lets go of the name after.
    if (::write(done[1], "x", 1) != 1) ::_exit(2);
    ::_exit(turn.socket >= 0 ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Patience enough for any machine: a turn given up on would not be taken.
  EXPECT_TRUE(takes(name, milliseconds(60000)));
  EXPECT_EQ(::read(done[0], &byte, 1), 1) << "taken while the holder held it";
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(Turn, ProgramsTheHolderRunsDoNotHoldIt) {
  Turn turn;
  takeTurn(turn, testName());
  ASSERT_GE(turn.socket, 0);
  EXPECT_TRUE(::fcntl(turn.socket, F_GETFD) & FD_CLOEXEC);
}

}  // namespace
}  // namespace unit
