/*
 * Checks how a password is read from the credentials directory and whether it fits the prompt. The
 * fixture tests write a file called "password" into a fresh temporary directory and read it back
 * by name alone. The link between the two is an environment variable, state of the whole process,
 * so setup sets it and teardown clears it. The last test needs no directory and judges strings
 * directly.
 */
#include "credential.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace unit {
namespace {

namespace fs = std::filesystem;

// A credentials directory of its own for each test, named by
// $CREDENTIALS_DIRECTORY while the test runs.
class Credentials : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "credentials.XXXXXX").string();
    // mkdtemp replaces the X's in place, so `name` is the real path only after this call.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    directory = name;
    setenv("CREDENTIALS_DIRECTORY", name.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CREDENTIALS_DIRECTORY");
    fs::remove_all(directory);
  }
  void write(const std::string& text) {
    std::ofstream(directory / "password", std::ios::binary) << text;
  }
  fs::path directory;
};

TEST_F(Credentials, OneLineEndIsDropped) {
  struct Case {
    std::string file, password;
  };
  const Case cases[] = {
      {"s3cret", "s3cret"},
      {"s3cret\n", "s3cret"},
      {"s3cret\r\n", "s3cret"},
      {"s3cret\n\n", "s3cret\n"},
      {" s3 cret \n", " s3 cret "},
      {"\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    write(c.file);
    EXPECT_EQ(readCredential("password"), c.password) << c.file;
  }
}

TEST_F(Credentials, NoFileNoDirectoryOrAnUnreadableOneGiveNothing) {
  EXPECT_EQ(readCredential("password"), "");
  // A directory under that name exists but has no bytes to read, and this holds even for root,
  // whom file permissions would not stop.
  fs::create_directory(directory / "password");
  EXPECT_EQ(readCredential("password"), "");
  unsetenv("CREDENTIALS_DIRECTORY");
  EXPECT_EQ(readCredential("password"), "");
}

TEST_F(Credentials, ALongFileIsReadOnlyFarEnoughToBeRefused) {
  write(std::string(kMaxPasswordSize, 'x') + "\n");
  EXPECT_TRUE(isTypeable(readCredential("password")));
  write(std::string(kMaxPasswordSize + 1, 'x') + "\n");
  EXPECT_FALSE(isTypeable(readCredential("password")));
  write(std::string(1 << 20, 'x'));
  EXPECT_LE(readCredential("password").size(), kMaxPasswordSize + 2);
  EXPECT_FALSE(isTypeable(readCredential("password")));
}

TEST(IsTypeable, OnlyWhatOneLineAtThePromptCanHold) {
  EXPECT_TRUE(isTypeable("p&w =d"));
  EXPECT_TRUE(isTypeable("\x7f\x03\x04\x15 \xc3\xa9"));  // keys are not special there
  EXPECT_TRUE(isTypeable(std::string(kMaxPasswordSize, 'x')));
  EXPECT_FALSE(isTypeable(std::string(kMaxPasswordSize + 1, 'x')));
  EXPECT_FALSE(isTypeable("two\nlines"));
  EXPECT_FALSE(isTypeable("carriage\rreturn"));
  // The length is given because a plain C string would end at the NUL, leaving "nul", which is
  // typeable.
  EXPECT_FALSE(isTypeable(std::string("nul\0byte", 8)));
}

}  // namespace
}  // namespace unit
