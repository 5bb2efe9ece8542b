#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "interface.h"
#include "owner.h"

namespace gateway {
namespace {

// A socket of this file's own, closed on every path.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

InterfaceSummary& summaryOf(std::vector<InterfaceSummary>& interfaces, const char* name) {
  for (InterfaceSummary& summary : interfaces) {
    if (summary.name == name) return summary;
  }
  interfaces.emplace_back();
  interfaces.back().name = name;
  return interfaces.back();
}

// Each interface comes once as an AF_PACKET entry, with its flags and
// link-layer address (read from the entry, as listLinkAddresses() does),
// and once more for each of its addresses.
void addEntry(std::vector<InterfaceSummary>& interfaces, const ifaddrs& entry) {
  InterfaceSummary& summary = summaryOf(interfaces, entry.ifa_name);
  summary.up = summary.up || (entry.ifa_flags & IFF_UP) != 0;
  if (entry.ifa_addr == nullptr) return;
  switch (entry.ifa_addr->sa_family) {
    case AF_PACKET: {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
      const auto* bytes =
          reinterpret_cast<const unsigned char*>(link) + offsetof(sockaddr_ll, sll_addr);
      summary.link = {link->sll_hatype, {bytes, bytes + link->sll_halen}};
      break;
    }
    case AF_INET:
      summary.addressed = true;
      break;
    case AF_INET6: {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
      summary.addressed =
          summary.addressed || !IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr);
      break;
    }
  }
}

}  // namespace

std::optional<std::vector<InterfaceSummary>> listInterfaces() {
  ifaddrs* listed = nullptr;
  if (getifaddrs(&listed) != 0) return std::nullopt;
  Owner<ifaddrs, freeifaddrs> all(listed);
  std::vector<InterfaceSummary> interfaces;
  for (const ifaddrs* entry = all.get(); entry != nullptr; entry = entry->ifa_next) {
    addEntry(interfaces, *entry);
  }
  return interfaces;
}

Result<Ok> bindToInterface(int fd, const std::string& name) {
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                 static_cast<socklen_t>(name.size() + 1)) != 0) {
    return Failure{bindFailure(name, errno)};
  }
  return Ok{};
}

Result<Ok> checkBindable(const std::string& name) {
  Socket probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (probe.fd() < 0) return Failure{bindFailure(name, errno)};
  return bindToInterface(probe.fd(), name);
}

}  // namespace gateway
