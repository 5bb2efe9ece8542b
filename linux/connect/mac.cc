/*
 * Reduces the host's interface list to one text tag. getMac() passes the list to hardwareTag(),
 * which formats the first address that countsAsHardwareAddress() accepts, so the order of the list
 * decides the tag. A failed listing and a list without a counted address both give "000000".
 */
#include "mac.h"

#include <algorithm>

namespace gateway {
namespace {

// Link types (ARPHRD_*) of tunnels over IPv4 and over IPv6.
constexpr unsigned short kIpInIp = 768;
constexpr unsigned short kIpv6InIpv6 = 769;
constexpr unsigned short kIpv6InIpv4 = 776;
constexpr unsigned short kGreOverIpv4 = 778;
constexpr unsigned short kGreOverIpv6 = 823;

// Tunnel links report their IP endpoint as the link-layer address.
bool isTunnelEndpoint(const LinkAddress& link) {
  // Length and type must both match: a 4-byte address on a link of another type still counts.
  switch (link.bytes.size()) {
    case 4:
      return link.type == kIpInIp || link.type == kIpv6InIpv4 ||
             link.type == kGreOverIpv4;
    case 16:
      return link.type == kIpv6InIpv6 || link.type == kGreOverIpv6;
    default:
      return false;
  }
}

std::string hexPairs(const std::vector<unsigned char>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += '-';
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

}  // namespace

bool countsAsHardwareAddress(const LinkAddress& link) {
  // any_of over no bytes is false, so an interface without an address does not count.
  bool nonZero = std::any_of(link.bytes.begin(), link.bytes.end(),
                             [](unsigned char byte) { return byte != 0; });
  return nonZero && !isTunnelEndpoint(link);
}

std::string hardwareTag(const std::vector<LinkAddress>& links) {
  auto first = std::find_if(links.begin(), links.end(), countsAsHardwareAddress);
  return first == links.end() ? "000000" : hexPairs(first->bytes);
}

std::string getMac() {
  std::optional<std::vector<LinkAddress>> links = listLinkAddresses();
  return links ? hardwareTag(*links) : "000000";
}

}  // namespace gateway
