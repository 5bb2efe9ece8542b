/*
 * Gives postForm() three endpoints that can't be parsed, the empty one included, and expects the
 * same failure line for each.
 */
#include "exchange.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

TEST(PostForm, UnparsableEndpointFailsBeforeAnyTraffic) {
  for (const char* url : {"https://[::1/cas", "gateway without scheme", ""}) {
    Result<json::Object> result = postForm(url, {{"cmd", "close"}});
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.failure(), "Incorrect request!") << url;
  }
}

}  // namespace
}  // namespace gateway
