#include "password_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace gateway {
namespace {

using namespace std::string_literals;

TEST(PasswordFd, ADecimalNumberNamesTheDescriptor) {
  struct Case {
    std::string value;
    int fd;
  };
  for (const Case& c :
       std::vector<Case>{{"0", 0}, {"3", 3}, {"007", 7}, {"2147483647", 2147483647}}) {
    Result<int> fd = passwordFd(c.value);
    ASSERT_TRUE(fd.ok()) << c.value << ": " << fd.failure();
    EXPECT_EQ(fd.value(), c.fd);
  }
}

TEST(PasswordFd, AnythingElseIsALineNamingTheVariable) {
  const std::string notNumber = ": not a file descriptor number";
  const std::string output = ": standard output and error carry the run's line";
  struct Case {
    std::string value;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {"x", R"(invalid value "x" for CONNECT_PASSWORD_FD)" + notNumber},
           {"3x", R"(invalid value "3x" for CONNECT_PASSWORD_FD)" + notNumber},
           {" 3", R"(invalid value " 3" for CONNECT_PASSWORD_FD)" + notNumber},
           {"-1", R"(invalid value "-1" for CONNECT_PASSWORD_FD)" + notNumber},
           {"+3", R"(invalid value "+3" for CONNECT_PASSWORD_FD)" + notNumber},
           {"2147483648",
            R"(invalid value "2147483648" for CONNECT_PASSWORD_FD)" + notNumber},
           {"99999999999999999999999",
            R"(invalid value "99999999999999999999999" for CONNECT_PASSWORD_FD)" +
                notNumber},
           {"3\n", R"(invalid value "3\n" for CONNECT_PASSWORD_FD)" + notNumber},
           {"1", R"(invalid value "1" for CONNECT_PASSWORD_FD)" + output},
           {"2", R"(invalid value "2" for CONNECT_PASSWORD_FD)" + output}}) {
    Result<int> fd = passwordFd(c.value);
    ASSERT_FALSE(fd.ok()) << c.value;
    EXPECT_EQ(fd.failure(), c.line);
  }
}

// The read end of a pipe that holds `bytes`, its write end closed.
int pipeHolding(const std::string& bytes) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  close(ends[1]);
  return ends[0];
}

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(ReadHandedPassword, OneLineTrimmedAsThePromptTrimsIt) {
  struct Case {
    std::string input;
    std::string password;
  };
  for (const Case& c :
       std::vector<Case>{{"secret\n", "secret"},
                         {"secret", "secret"},  // the end of input ends the line
                         {"  pass word \t\n", "pass word"},
                         {"p\r\nw", "p"},
                         {"a\rb\r\n", "ab"},
                         {"\xC2\xA0s\xC3\xA9\xE3\x80\x80\n",
                          "s\xC3\xA9"},  // no-break and ideographic spaces
                         {"\n", ""},
                         {"", ""},
                         {"   \n", ""},
                         {std::string(4095, 'x') + "\n", std::string(4095, 'x')},
                         {"nul\0inside\n"s, "nul\0inside"s}}) {
    int fd = pipeHolding(c.input);
    std::string password;
    Result<Ok> read = readHandedPassword(fd, password);
    ASSERT_TRUE(read.ok()) << testing::PrintToString(c.input) << ": " << read.failure();
    EXPECT_EQ(password, c.password) << testing::PrintToString(c.input);
    EXPECT_FALSE(isOpen(fd));
  }
}

TEST(ReadHandedPassword, WhatFollowsTheLineStaysUnread) {
  int fd = pipeHolding("first\nsecond\n");
  int kept = dup(fd);
  std::string password;
  ASSERT_TRUE(readHandedPassword(fd, password).ok());
  EXPECT_EQ(password, "first");
  char rest[16] = {};
  EXPECT_EQ(read(kept, rest, sizeof rest), 7);
  EXPECT_EQ(std::string(rest), "second\n");
  close(kept);
}

TEST(ReadHandedPassword, ALongerLineIsRefusedHavingReadNoMoreThanTheBound) {
  for (const std::string& input :
       {std::string(4096, 'x'), std::string(4095, 'x') + "\r\n",
        std::string(1 << 20, 'x') + "\n"}) {
    char path[] = "/tmp/password_fd_test.XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    ASSERT_EQ(write(file, input.data(), input.size()),
              static_cast<ssize_t>(input.size()));
    lseek(file, 0, SEEK_SET);
    int fd = dup(file);
    std::string password;
    Result<Ok> read = readHandedPassword(fd, password);
    ASSERT_FALSE(read.ok()) << input.size();
    EXPECT_EQ(read.failure(), "the password on CONNECT_PASSWORD_FD=" +
                                  std::to_string(fd) + " is longer than 4095 bytes");
    EXPECT_EQ(password, "");
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), 4096);
    EXPECT_FALSE(isOpen(fd));
    close(file);
  }
}

TEST(ReadHandedPassword, AFailedReadIsALineWithTheCause) {
  int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  int unused = dup(directory);
  close(unused);  // a number that names no open descriptor now
  struct Case {
    int fd;
    std::string cause;
  };
  for (const Case& c : std::vector<Case>{{directory, "Is a directory"},
                                         {unused, "Bad file descriptor"}}) {
    std::string password;
    Result<Ok> read = readHandedPassword(c.fd, password);
    ASSERT_FALSE(read.ok()) << c.fd;
    EXPECT_EQ(read.failure(), "cannot read the password from CONNECT_PASSWORD_FD=" +
                                  std::to_string(c.fd) + ": " + c.cause);
    EXPECT_EQ(password, "");
    EXPECT_FALSE(isOpen(c.fd));
  }
}

}  // namespace
}  // namespace gateway
