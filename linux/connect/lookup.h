// Names looked up through one interface, for a run bound to it: its queries
// leave through that device, as its requests do, so that a name resolves as
// the campus's name servers on that link answer it. libcurl's own resolver
// can't be bound in every build (Debian's libcurl resolves in a thread of
// its own, with the C library), so c-ares does the lookups here and libcurl
// is handed the addresses.
#ifndef CONNECT_LOOKUP_H_
#define CONNECT_LOOKUP_H_

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace gateway {

// The name server addresses the "nameserver" lines of a resolv.conf text
// name, in order.
std::vector<std::string> nameServerLines(std::string_view text);

// Whether `address` is one of this host's own (loopback or unspecified):
// a local cache such as OpenWrt's dnsmasq or systemd-resolved, which no
// device leads to.
bool isOwnAddress(const std::string& address);

// The name servers a bound run asks: those of the first text of
// `configurations` (resolv.conf texts, the system's own first, then the
// upstream lists of its local caches) that names one not on this host,
// without those on it; none when no text does.
std::vector<std::string> boundNameServers(const std::vector<std::string>& configurations);

// The texts boundNameServers() takes: /etc/resolv.conf, then the upstream
// lists of systemd-resolved and of OpenWrt's dnsmasq; a missing file as an
// empty text.
std::vector<std::string> readNameServerConfigurations();

// Looks up the addresses of `host` (as text, IPv6 without brackets): from
// the hosts file, else by asking `servers` with every query bound to
// `device`. Waits until the name servers answer or give up; the run's
// overall limit cuts that short. Fails with a cause that names the host.
Result<std::vector<std::string>> lookUpThrough(const std::string& device,
                                               const std::vector<std::string>& servers,
                                               const std::string& host);

}  // namespace gateway

#endif  // CONNECT_LOOKUP_H_
