#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cstddef>

#include "mac.h"
#include "owner.h"

namespace gateway {

// getifaddrs() reports each link once, as an AF_PACKET entry, in the order of
// the kernel's link dump; an interface without an address has no ifa_addr.
// Its storage holds addresses longer than sockaddr_ll's 8-byte array (20 bytes
// on InfiniBand), so the bytes are read from the entry, not from that array.
std::optional<std::vector<LinkAddress>> listLinkAddresses() {
  ifaddrs* listed = nullptr;
  if (getifaddrs(&listed) != 0) return std::nullopt;
  Owner<ifaddrs, freeifaddrs> all(listed);
  std::vector<LinkAddress> links;
  for (const ifaddrs* entry = all.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(link) + offsetof(sockaddr_ll, sll_addr);
    links.push_back({link->sll_hatype, {bytes, bytes + link->sll_halen}});
  }
  return links;
}

}  // namespace gateway
