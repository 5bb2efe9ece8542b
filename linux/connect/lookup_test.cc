#include "lookup.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

TEST(NameServerLines, TheAddressOfEachNameserverLine) {
  EXPECT_EQ(nameServerLines("# Interface wan\nnameserver 10.0.0.1\n"
                            "search campus\n nameserver\tfd00::53 # cache\n"
                            "nameserver\noptions ndots:1\nnameservers 10.9.9.9\n"
                            "nameserver 10.0.0.2"),
            (std::vector<std::string>{"10.0.0.1", "fd00::53", "10.0.0.2"}));
  EXPECT_EQ(nameServerLines(""), std::vector<std::string>{});
}

TEST(IsOwnAddress, LoopbackAndUnspecified) {
  for (const char* own :
       {"127.0.0.1", "127.0.0.53", "127.255.0.1", "0.0.0.0", "::1", "::"}) {
    EXPECT_TRUE(isOwnAddress(own)) << own;
  }
  for (const char* other :
       {"10.0.0.1", "128.0.0.1", "fd00::1", "::ffff:10.0.0.1", "name"}) {
    EXPECT_FALSE(isOwnAddress(other)) << other;
  }
}

TEST(BoundNameServers, TheFirstListWithServersBeyondThisHost) {
  struct Case {
    std::vector<std::string> configurations;
    std::vector<std::string> servers;
  };
  const std::string dnsmasq = "search lan\nnameserver 127.0.0.1\nnameserver ::1\n";
  const std::string upstream =
      "# Interface wan\nnameserver 10.1.0.1\n"
      "# Interface wanb\nnameserver 10.2.0.1\n";
  const Case cases[] = {
      // Debian with a name server of the campus's.
      {{"nameserver 10.0.0.53\n", "", upstream}, {"10.0.0.53"}},
      // Only this host's own are dropped.
      {{"nameserver 127.0.0.53\nnameserver 10.0.0.53\n", upstream}, {"10.0.0.53"}},
      // OpenWrt: dnsmasq, then the servers it forwards to.
      {{dnsmasq, "", upstream}, {"10.1.0.1", "10.2.0.1"}},
      // systemd-resolved's stub, then its own list.
      {{"nameserver 127.0.0.53\n", "nameserver 10.3.0.1\n", upstream}, {"10.3.0.1"}},
      {{dnsmasq, "", ""}, {}},
      {{"", "", ""}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boundNameServers(c.configurations), c.servers) << c.configurations[0];
  }
}

TEST(LookUpThrough, WithoutNameServersOnlyTheHostsFileAnswers) {
  Result<std::vector<std::string>> found = lookUpThrough("lo", {}, "gateway.invalid");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.failure(),
            "Could not resolve host: gateway.invalid "
            "(no name server to ask through interface \"lo\")");
}

}  // namespace
}  // namespace gateway
