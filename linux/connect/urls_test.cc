#include "urls.h"

#include <gtest/gtest.h>

namespace gateway {

TEST(ResolveURL, RelativeAndAbsoluteLocations) {
  const std::string base = "https://gw.example/cas/DUVClient";
  struct Case {
    std::string location, resolved;
  };
  const Case cases[] = {
      {"/next", "https://gw.example/next"},
      {"next?a=1", "https://gw.example/cas/next?a=1"},
      {"//other.example/x", "https://other.example/x"},
      {"http://gw.example:8080/y", "http://gw.example:8080/y"},
      {"ftp://files.example/f", "ftp://files.example/f"},
      {"file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveURL(base, c.location).value_or("<none>"), c.resolved) << c.location;
  }
  EXPECT_FALSE(resolveURL(base, "http://[::1").has_value());
}

TEST(SplitURL, SchemeHostAndPort) {
  auto parts = splitURL("HTTPS://[::1]:8443/p");
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "[::1]");
  EXPECT_EQ(parts->port, "8443");
  EXPECT_EQ(splitURL("https://gw.example/p")->port, "");
  EXPECT_FALSE(splitURL("not a url").has_value());
}

TEST(LeavesHttps, OnlyFromHttpsToHttp) {
  EXPECT_TRUE(leavesHttps("https://gw.example/a", "HTTP://gw.example/b"));
  EXPECT_FALSE(leavesHttps("https://gw.example/a", "https://other.example/b"));
  EXPECT_FALSE(leavesHttps("http://gw.example/a", "http://gw.example/b"));
  EXPECT_FALSE(leavesHttps("http://gw.example/a", "https://gw.example/b"));
}

TEST(RefererFor, DropsCredentialsFragmentAndHttpsToHttp) {
  EXPECT_EQ(refererFor("https://gw.example/a", "https://other.example/b"),
            "https://gw.example/a");
  EXPECT_EQ(refererFor("https://gw.example/a", "http://gw.example/b"), "");
  EXPECT_EQ(refererFor("http://gw.example/a", "https://gw.example/b"),
            "http://gw.example/a");
  EXPECT_EQ(refererFor("https://user:secret@gw.example/a", "https://gw.example/b"),
            "https://gw.example/a");
  EXPECT_EQ(refererFor("https://gw.example/a?q=1#top", "https://gw.example/b"),
            "https://gw.example/a?q=1");
}

}  // namespace gateway
