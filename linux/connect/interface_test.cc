#include "interface.h"

#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace gateway {
namespace {

InterfaceSummary summary(const std::string& name, bool up, bool addressed,
                         LinkAddress link = {ARPHRD_ETHER, {2, 0, 0, 0, 0, 0xa}}) {
  InterfaceSummary s;
  s.name = name;
  s.up = up;
  s.addressed = addressed;
  s.link = link;
  return s;
}

TEST(ChooseInterface, TheNamedOneUpWithAnAddressAndItsOwnTag) {
  const std::vector<InterfaceSummary> interfaces = {
      summary("lo", true, true, {ARPHRD_LOOPBACK, std::vector<unsigned char>(6, 0)}),
      summary("wan", true, true, {ARPHRD_ETHER, {2, 0, 0x5e, 0, 0, 1}}),
      summary("wanb", true, true, {ARPHRD_ETHER, {2, 0, 0x5e, 0, 0, 2}}),
      summary("off", false, true),
      summary("bare", true, false),
      summary("tun0", true, true, {ARPHRD_NONE, {}}),
      summary("gre", true, true, {ARPHRD_IPGRE, {10, 0, 0, 1}}),
  };
  struct Case {
    std::string name;
    std::string tagOrCause;
    bool ok;
  };
  const Case cases[] = {
      {"wan", "02-00-5e-00-00-01", true},
      {"wanb", "02-00-5e-00-00-02", true},
      // No address of its own that counts: the tag of none.
      {"lo", "000000", true},
      {"tun0", "000000", true},
      {"gre", "000000", true},
      {"off", "interface \"off\" is down", false},
      {"bare", "interface \"bare\" has no address", false},
      {"wan9", "no interface \"wan9\"", false},
      {"WAN", "no interface \"WAN\"", false},
      {"wan\n", "no interface \"wan\\n\"", false},
  };
  for (const Case& c : cases) {
    Result<BoundInterface> chosen = chooseInterface(c.name, interfaces);
    ASSERT_EQ(chosen.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? chosen.value().tag : chosen.failure(), c.tagOrCause) << c.name;
    if (c.ok) {
      EXPECT_EQ(chosen.value().name, c.name);
    }
  }
}

TEST(BindFailure, NamesTheInterfaceAndWhatAMissingPermissionTakes) {
  EXPECT_EQ(bindFailure("wan", EPERM),
            "cannot bind to interface \"wan\": Operation not permitted "
            "(binding to a device takes CAP_NET_RAW)");
  EXPECT_EQ(bindFailure("wan", ENODEV),
            "cannot bind to interface \"wan\": No such device");
}

Result<std::optional<BoundInterface>> fromEnvironment(
    const std::map<std::string, std::string>& vars) {
  return interfaceFromEnvironment([&](const char* name) -> const char* {
    auto found = vars.find(name);
    return found == vars.end() ? nullptr : found->second.c_str();
  });
}

TEST(InterfaceFromEnvironment, UnsetOrEmptyBindsNothing) {
  for (const auto& vars :
       {std::map<std::string, std::string>{},
        std::map<std::string, std::string>{{kInterfaceVariable, ""}}}) {
    Result<std::optional<BoundInterface>> bound = fromEnvironment(vars);
    ASSERT_TRUE(bound.ok());
    EXPECT_FALSE(bound.value().has_value());
  }
}

TEST(InterfaceFromEnvironment, LoopbackIsUpAddressedAndBindable) {
  Result<std::optional<BoundInterface>> bound =
      fromEnvironment({{kInterfaceVariable, "lo"}});
  ASSERT_TRUE(bound.ok()) << bound.failure();
  ASSERT_TRUE(bound.value().has_value());
  EXPECT_EQ(bound.value()->name, "lo");
  EXPECT_EQ(bound.value()->tag, "000000");
  Result<std::optional<BoundInterface>> missing =
      fromEnvironment({{kInterfaceVariable, "no-such-link0"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure(), "no interface \"no-such-link0\"");
}

TEST(BindToInterface, ASocketMayBeBoundOrTheCauseSaysWhyNot) {
  EXPECT_TRUE(checkBindable("lo").ok());
  Result<Ok> missing = checkBindable("no-such-link0");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure(),
            "cannot bind to interface \"no-such-link0\": No such device");
}

TEST(BindToInterface, TheSocketIsBoundToTheDevice) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(bindToInterface(fd, "lo").ok());
  char device[32] = {};
  socklen_t size = sizeof device;
  int got = getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, &size);
  int error = errno;
  close(fd);
  // qemu-user passes the option on when it is set, but can't read it back.
  if (got != 0)
    GTEST_SKIP() << "the device can't be read back: " << std::strerror(error);
  EXPECT_STREQ(device, "lo");
}

}  // namespace
}  // namespace gateway
