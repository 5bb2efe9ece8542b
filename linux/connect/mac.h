// The host's hardware tag, which identifies it to the gateway.
#ifndef CONNECT_MAC_H_
#define CONNECT_MAC_H_

#include <optional>
#include <string>
#include <vector>

namespace gateway {

// One network interface's link-layer address and link type (ARPHRD_*).
struct LinkAddress {
  unsigned short type;
  std::vector<unsigned char> bytes;  // empty when the interface has none
};

// Lists every interface, up or down, in the kernel's order; nullopt if the
// listing fails. Defined in the platform's own file.
std::optional<std::vector<LinkAddress>> listLinkAddresses();

// Whether `link` identifies the host: an address with a non-zero byte that is
// not a tunnel's IPv4 or IPv6 endpoint.
bool countsAsHardwareAddress(const LinkAddress& link);

// Returns the first counted address as lowercase hex byte pairs joined by
// "-", or "000000" when none counts.
std::string hardwareTag(const std::vector<LinkAddress>& links);

// The hardware tag of this host: "000000" if the interfaces can't be listed.
std::string getMac();

}  // namespace gateway

#endif  // CONNECT_MAC_H_
