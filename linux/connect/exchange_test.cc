#include "exchange.h"

#include <gtest/gtest.h>

TEST(PostForm, UnparsableEndpointIsReportedBeforeAnyTraffic) {
  for (const char* url : {"https://[::1/cas", "gateway without scheme", ""}) {
    testing::internal::CaptureStdout();
    gateway::Exchange result = gateway::postForm(url, {{"cmd", "close"}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Incorrect request!\n") << url;
    EXPECT_EQ(result.outcome, gateway::Outcome::Reported) << url;
  }
}
