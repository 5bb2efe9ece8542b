#include "options.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

TEST(ChooseAction, Table) {
  struct Case {
    std::vector<std::string_view> args;
    std::string password;  // as given or typed
    bool asks;             // needsPassword()
    Action action;
  };
  const Case cases[] = {
      {{}, "", false, Action::Usage},
      {{"-g"}, "", false, Action::Usage},
      {{"-p", "pw"}, "pw", false, Action::Usage},
      {{"-c"}, "", false, Action::Close},
      {{"-c", "-p", "pw", "-g"}, "pw", false, Action::Close},
      {{"-u", "123456"}, "typed", true, Action::Connect},
      {{"-u", "123456", "-g"}, "typed", true, Action::Connect},
      {{"-u", "123456"}, "", true, Action::Usage},
      {{"-u", "123456", "-c"}, "typed", true, Action::CloseAll},
      {{"-u", "123456", "-c"}, "", true, Action::Usage},
      {{"-u", "", "-c"}, "", false, Action::Close},
  };
  for (const Case& c : cases) {
    flags::FlagSet set = connectorFlags("connect");
    ASSERT_TRUE(flags::parse(set, c.args).ok());
    EXPECT_EQ(needsPassword(set), c.asks) << ::testing::PrintToString(c.args);
    EXPECT_EQ(chooseAction(set, c.password), c.action)
        << ::testing::PrintToString(c.args) << " password \"" << c.password << "\"";
  }
}

}  // namespace
}  // namespace gateway
