/*
 * Checks the tag rules on hand-made address lists, then getMac() on real kernel links. For the
 * latter, macInNamespace() builds links in a child process with its own network namespace and gets
 * the tag back through a pipe. SKIP_WITHOUT must come before each comparison, so that a host that
 * can't make the namespace or the links skips the test instead of failing it.
 */
#include "mac.h"

#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace gateway {
namespace {

std::vector<unsigned char> bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

TEST(HardwareTag, FirstCountedAddressInLowercaseHexPairs) {
  EXPECT_EQ(hardwareTag({}), "000000");
  // The all-zero loopback address and the link without an address are passed over, and the first
  // Ethernet link wins over the second. Its leading zero byte is kept as "00".
  EXPECT_EQ(hardwareTag({{ARPHRD_LOOPBACK, bytes({0, 0, 0, 0, 0, 0})},
                         {ARPHRD_NONE, {}},
                         {ARPHRD_ETHER, bytes({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e})},
                         {ARPHRD_ETHER, bytes({1, 2, 3, 4, 5, 6})}}),
            "00-1a-2b-3c-4d-5e");
  EXPECT_EQ(hardwareTag({{ARPHRD_EUI64, bytes({0xAB, 1, 2, 3, 4, 5, 6, 0xFF})}}),
            "ab-01-02-03-04-05-06-ff");
  std::vector<unsigned char> infiniband(20, 0x80);
  std::string tag = hardwareTag({{ARPHRD_INFINIBAND, infiniband}});
  // Twenty bytes give 40 hex digits and 19 dashes, 59 characters.
  EXPECT_EQ(tag.size(), 59u);
  EXPECT_EQ(tag.substr(0, 9), "80-80-80-");
}

TEST(CountsAsHardwareAddress, TunnelEndpointsAndZeroAddressesDoNotCount) {
  struct Case {
    unsigned short type;
    std::vector<unsigned char> address;
    bool counts;
  };
  const auto v4 = bytes({10, 0, 0, 1});
  // Both addresses have non-zero bytes, so in the cases that use them only type and length decide.
  const std::vector<unsigned char> v6(16, 0x20);
  const Case cases[] = {
      {ARPHRD_ETHER, bytes({0, 0, 0, 0, 0, 1}), true},
      {ARPHRD_ETHER, bytes({0, 0, 0, 0, 0, 0}), false},
      {ARPHRD_NONE, {}, false},
      {ARPHRD_TUNNEL, v4, false},   // 768 IP-in-IP
      {ARPHRD_SIT, v4, false},      // 776 IPv6-in-IPv4
      {ARPHRD_IPGRE, v4, false},    // 778 GRE over IPv4
      {ARPHRD_TUNNEL6, v6, false},  // 769 IPv6-in-IPv6
      {ARPHRD_IP6GRE, v6, false},   // 823 GRE over IPv6
      // Only an endpoint of the tunnel's own address family is skipped.
      {ARPHRD_TUNNEL, v6, true},
      {ARPHRD_TUNNEL6, v4, true},
      {ARPHRD_ETHER, v4, true},
      {ARPHRD_IEEE80211, v6, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(countsAsHardwareAddress({c.type, c.address}), c.counts)
        << "type " << c.type << " length " << c.address.size();
  }
}

// Runs `commands` in a new network namespace and returns getMac() there;
// "no namespace" if one can't be made, "no link" if a command fails.
std::string macInNamespace(const std::string& commands) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  // unshare() moves the calling process into the new namespace, so it runs in a child and the test
  // process keeps its own network.
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string answer = "no namespace";
    if (unshare(CLONE_NEWNET) == 0) {
      // The parentheses make the redirection cover the whole && chain, not just its last command.
      answer = std::system(("(" + commands + ") 2>/dev/null").c_str()) == 0 ? getMac()
                                                                            : "no link";
    }
    ssize_t written = write(out[1], answer.data(), answer.size());
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  // While the parent holds a write end, the read loop below would never see the end of the data.
  close(out[1]);
  std::string answer;
  char buffer[128];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, n);
  close(out[0]);
  waitpid(child, nullptr, 0);
  return answer;
}

// GTEST_SKIP returns from the enclosing function, so this has to be a macro used directly in the
// test body.
#define SKIP_WITHOUT(answer, why)                                                      \
  if ((answer) == "no namespace") GTEST_SKIP() << "cannot create a network namespace"; \
  if ((answer) == "no link") GTEST_SKIP() << why

TEST(GetMac, InNetworkNamespaces) {
  std::string loopbackOnly = macInNamespace("true");
  SKIP_WITHOUT(loopbackOnly, "");
  EXPECT_EQ(loopbackOnly, "000000");

  // Kernel order, not name order; a down interface counts; a tun link has no
  // address and is passed over.
  std::string ordered = macInNamespace(
      "ip tuntap add mode tun tun0 && "
      "ip tuntap add mode tap zz && ip link set zz address 02:00:5e:10:00:0a && "
      "ip tuntap add mode tap aa && ip link set aa address 02:00:5e:10:00:0b && "
      "ip link set aa up");
  SKIP_WITHOUT(ordered, "this kernel cannot create tun and tap links");
  EXPECT_EQ(ordered, "02-00-5e-10-00-0a");

  // veth registers the peer first, so the peer comes first.
  std::string veth = macInNamespace(
      "ip link add v0 address 0a:1b:2c:3d:4e:5f type veth peer name v1 "
      "address 02:00:00:00:00:02");
  SKIP_WITHOUT(veth, "this kernel cannot create veth links");
  EXPECT_EQ(veth, "02-00-00-00-00-02");
}

TEST(GetMac, TunnelLinksArePassedOver) {
  // Both tunnels are made before d0 and report their local endpoints as addresses; if they
  // counted, t4 would give "0a-00-00-01".
  std::string tunnels = macInNamespace(
      "ip link add t4 type ipip local 10.0.0.1 remote 10.0.0.2 && "
      "ip link add t6 type ip6tnl local fd00::1 remote fd00::2 && "
      "ip link add d0 address 02:00:00:00:00:0d type dummy");
  SKIP_WITHOUT(tunnels, "this kernel cannot create ipip, ip6tnl and dummy links");
  EXPECT_EQ(tunnels, "02-00-00-00-00-0d");
}

}  // namespace
}  // namespace gateway
