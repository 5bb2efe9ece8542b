/*
 * Runs real shell scripts through runProgram and checks what they saw on standard input, what was
 * kept of their output and how they ended. Most cases go through one helper, whose second argument
 * chooses between a terminal with a waiting line and an empty input.
 */
#include "run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace unit {
namespace {

std::optional<Finished> shell(const std::string& script,
                              const std::optional<std::string>& typed) {
  return runProgram({"/bin/sh", "-c", script}, typed);
}

TEST(RunProgram, TheTypedLineIsReadFromATerminalByteForByte) {
  const std::string typed =
      "  \x7f\x03\x04\x08\x15\x17\x16\x13\x11\x1a\x1c p&w =d\xc3\xa9\t";
  // Exit status 3 would mean no terminal. An empty IFS keeps the blanks at both ends, -r keeps
  // backslashes, and the "|" marks where the line stopped.
  auto finished =
      shell("test -t 0 || exit 3; IFS= read -r line; printf '%s|' \"$line\"", typed);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->waitStatus, 0);
  EXPECT_EQ(finished->output, typed + "|");
}

TEST(RunProgram, TheTerminalEchoesNothingAndTakesWholeLines) {
  auto finished = shell("stty -a", "s3cret");
  ASSERT_TRUE(finished);
  std::istringstream words(finished->output);
  // Whole words are compared, so "-echok" can't pass for "-echo".
  std::set<std::string> settings(std::istream_iterator<std::string>(words), {});
  for (const char* setting : {"-echo", "icanon", "-isig", "-iexten", "-ixon", "-icrnl"}) {
    EXPECT_EQ(settings.count(setting), 1u) << setting << " in " << finished->output;
  }
}

TEST(RunProgram, WithNothingTypedStandardInputIsEmptyAndNoTerminal) {
  auto finished = shell("test -t 0 && echo terminal; cat; echo end", std::nullopt);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->output, "end\n");
}

TEST(RunProgram, AProgramThatReadsNothingEndsAsUsual) {
  auto finished = shell("echo Disconnected!", "s3cret");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->output, "Disconnected!\n");
}

TEST(RunProgram, OutputIsKeptUpToTheLimitAndReadToTheEnd) {
  // 200000 bytes are well over the 65536 kept. The rest must still be drained, or the program
  // would block on a full pipe and never end. "done" goes to standard error and so stays out of
  // the output.
  auto finished = shell("head -c 200000 /dev/zero; echo done >&2", std::nullopt);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->output, std::string(kMaxOutputSize, '\0'));
  EXPECT_TRUE(WIFEXITED(finished->waitStatus));
  EXPECT_EQ(WEXITSTATUS(finished->waitStatus), 0);
}

TEST(RunProgram, HowTheProgramEndedIsReported) {
  auto exited = shell("exit 7", std::nullopt);
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(exited->waitStatus));
  EXPECT_EQ(WEXITSTATUS(exited->waitStatus), 7);
  // $$ is the shell's own process ID, so the signal ends the very program being waited for.
  auto killed = shell("kill -TERM $$", "s3cret");
  ASSERT_TRUE(killed);
  EXPECT_TRUE(WIFSIGNALED(killed->waitStatus));
  EXPECT_EQ(WTERMSIG(killed->waitStatus), SIGTERM);
}

TEST(RunProgram, AProgramThatCannotBeStartedGivesNothing) {
  EXPECT_FALSE(runProgram({"/nonexistent/connect", "-c"}, std::nullopt));
  EXPECT_FALSE(runProgram({"/nonexistent/connect"}, "s3cret"));
}

}  // namespace
}  // namespace unit
