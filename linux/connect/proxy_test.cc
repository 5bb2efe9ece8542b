#include "proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace gateway {
namespace {

ProxyEnvironment environment(const std::map<std::string, std::string>& vars) {
  return readProxyEnvironment([&](const char* name) -> const char* {
    auto found = vars.find(name);
    return found == vars.end() ? nullptr : found->second.c_str();
  });
}

TEST(ProxyEnvironment, UpperCaseFirstAndEmptyCountsAsUnset) {
  ProxyEnvironment env = environment({{"HTTPS_PROXY", ""},
                                      {"https_proxy", "s:1"},
                                      {"HTTP_PROXY", "H:2"},
                                      {"http_proxy", "h:3"},
                                      {"no_proxy", ".campus"},
                                      {"REQUEST_METHOD", ""}});
  EXPECT_EQ(env.httpsProxy, "s:1");
  EXPECT_EQ(env.httpProxy, "H:2");
  EXPECT_EQ(env.noProxy, ".campus");
  EXPECT_FALSE(env.cgi);
  EXPECT_TRUE(environment({{"REQUEST_METHOD", "GET"}}).cgi);
}

TEST(ChooseProxy, Table) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string scheme, host;
    std::string proxy;
    bool refused;
  };
  const Case cases[] = {
      {{}, "https", "gw.example", "", false},
      {{{"HTTPS_PROXY", "proxy:3128"}},
       "https",
       "gw.example",
       "http://proxy:3128",
       false},
      {{{"HTTPS_PROXY", "https://p:1"}, {"HTTP_PROXY", "h:2"}},
       "https",
       "gw.example",
       "https://p:1",
       false},
      {{{"HTTP_PROXY", "h:2"}}, "https", "gw.example", "http://h:2", false},
      {{{"HTTPS_PROXY", "s:1"}, {"HTTP_PROXY", "h:2"}},
       "http",
       "gw.example",
       "http://h:2",
       false},
      {{{"HTTPS_PROXY", "s:1"}}, "http", "gw.example", "", false},
      // A CGI request may carry a forged "Proxy:" header that arrives as
      // HTTP_PROXY; an explicit HTTPS_PROXY is still honoured.
      {{{"HTTP_PROXY", "h:2"}, {"REQUEST_METHOD", "GET"}},
       "https",
       "gw.example",
       "",
       true},
      {{{"http_proxy", "h:2"}, {"REQUEST_METHOD", "POST"}},
       "http",
       "gw.example",
       "",
       true},
      {{{"HTTPS_PROXY", "s:1"}, {"HTTP_PROXY", "h:2"}, {"REQUEST_METHOD", "GET"}},
       "https",
       "gw.example",
       "http://s:1",
       false},
      {{{"REQUEST_METHOD", "GET"}}, "https", "gw.example", "", false},
      // Loopback never goes through a proxy.
      {{{"HTTPS_PROXY", "s:1"}}, "https", "localhost", "", false},
      {{{"HTTPS_PROXY", "s:1"}}, "https", "127.3.4.5", "", false},
      {{{"HTTPS_PROXY", "s:1"}}, "https", "[::1]", "", false},
      {{{"HTTP_PROXY", "h:2"}, {"REQUEST_METHOD", "GET"}},
       "https",
       "127.0.0.1",
       "",
       false},
      {{{"HTTPS_PROXY", "s:1"}}, "https", "128.0.0.1", "http://s:1", false},
  };
  for (const Case& c : cases) {
    Result<ProxyChoice> choice = chooseProxy(environment(c.vars), c.scheme, c.host);
    EXPECT_EQ(choice.ok() ? choice.value().proxy : "", c.proxy)
        << c.scheme << "://" << c.host;
    EXPECT_EQ(!choice.ok(), c.refused) << c.scheme << "://" << c.host;
    if (!choice.ok()) {
      EXPECT_EQ(choice.failure(), kRefusedProxy);
    }
  }
}

TEST(ChooseProxy, CredentialsApartFromTheURL) {
  struct Case {
    std::string value, proxy, user, password;
  };
  const Case cases[] = {
      {"http://p:1", "http://p:1", "", ""},
      {"u:s3cret@p:1", "http://p:1", "u", "s3cret"},
      {"http://u@p:1", "http://p:1", "u", ""},
      {"http://u%3Aa:p%40ss@p:1/", "http://p:1/", "u:a", "p@ss"},
      {"http://u:p@ss@p:1", "http://p:1", "u", "p@ss"},
      // URLs libcurl cannot parse, which it would quote whole.
      {"ftp://user:s3cret@host:9", "ftp://host:9", "user", "s3cret"},
      {"http://user:s3cret@p:99999", "http://p:99999", "user", "s3cret"},
      {"http://user:s3cret@[::1", "http://[::1", "user", "s3cret"},
      {"http://user:s3/cret@p", "http://p", "user", "s3/cret"},
  };
  for (const Case& c : cases) {
    Result<ProxyChoice> chosen =
        chooseProxy(environment({{"HTTPS_PROXY", c.value}}), "https", "gw.example");
    ASSERT_TRUE(chosen.ok()) << c.value;
    const ProxyChoice& choice = chosen.value();
    EXPECT_EQ(choice.proxy, c.proxy) << c.value;
    EXPECT_EQ(choice.user, c.user) << c.value;
    EXPECT_EQ(choice.password, c.password) << c.value;
  }
}

TEST(DirectHosts, AddsLoopbackToTheList) {
  EXPECT_EQ(directHosts(environment({})), "localhost,127.0.0.0/8,::1");
  EXPECT_EQ(directHosts(environment({{"NO_PROXY", "a.b,.c"}})),
            "a.b,.c,localhost,127.0.0.0/8,::1");
  EXPECT_EQ(directHosts(environment({{"no_proxy", "a.b, * ,c"}})), "*");
  EXPECT_EQ(directHosts(environment({{"NO_PROXY", "*.b"}})),
            "*.b,localhost,127.0.0.0/8,::1");
}

}  // namespace
}  // namespace gateway
