#include "lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <type_traits>

#include "interface.h"
#include "owner.h"
#include "quote.h"

namespace gateway {
namespace {

using Channel = Owner<std::remove_pointer_t<ares_channel>, ares_destroy>;
using AddressList = Owner<ares_addrinfo, ares_freeaddrinfo>;

// The system's own list, then those its local caches forward to.
constexpr const char* kConfigurations[] = {
    "/etc/resolv.conf",                     // the system's
    "/run/systemd/resolve/resolv.conf",     // systemd-resolved's upstream
    "/tmp/resolv.conf.d/resolv.conf.auto",  // OpenWrt's netifd, for dnsmasq
    "/tmp/resolv.conf.auto",                // the same, on older OpenWrt
};
// A resolv.conf is a few lines; more than this is no configuration.
constexpr std::size_t kMaxConfiguration = 64 * 1024;
// What separates the words of a line, as the C locale's isspace() says.
constexpr std::string_view kSpace = " \t\n\v\f\r";

// c-ares's global state, for as long as this object lives.
class AresLibrary {
 public:
  AresLibrary() : status_(ares_library_init(ARES_LIB_INIT_ALL)) {}
  ~AresLibrary() {
    if (status_ == ARES_SUCCESS) ares_library_cleanup();
  }
  AresLibrary(const AresLibrary&) = delete;
  AresLibrary& operator=(const AresLibrary&) = delete;
  int status() const { return status_; }

 private:
  int status_;
};

// One lookup in flight: the sockets c-ares waits on and, once done, its end.
struct Lookup {
  std::string device;
  std::map<ares_socket_t, short> sockets;  // what poll() waits for on each
  std::optional<std::string> bindFailure;
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

// Read with the system's calls, not a file stream: C++'s streams would
// bring their locales into the static binary, half a megabyte.
std::string readConfiguration(const char* path) {
  std::string text(kMaxConfiguration, '\0');
  std::size_t length = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && length < text.size()) {
    ssize_t n = read(fd, text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
  text.resize(length);
  return text;
}

// The word of `text` at or after `from`, which is moved past it; empty
// when there is none.
std::string_view nextWord(std::string_view text, std::size_t& from) {
  std::size_t start = text.find_first_not_of(kSpace, from);
  if (start == std::string_view::npos) {
    from = text.size();
    return {};
  }
  std::size_t end = std::min(text.find_first_of(kSpace, start), text.size());
  from = end;
  return text.substr(start, end - start);
}

void onSocketState(void* data, ares_socket_t fd, int readable, int writable) {
  auto* lookup = static_cast<Lookup*>(data);
  if (!readable && !writable) {
    lookup->sockets.erase(fd);
  } else {
    lookup->sockets[fd] =
        static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  }
}

// c-ares goes on unbound when its own binding fails, so the binding is made
// here, where a failure ends the query.
int bindQuerySocket(ares_socket_t fd, int, void* data) {
  auto* lookup = static_cast<Lookup*>(data);
  Result<Ok> bound = bindToInterface(fd, lookup->device);
  if (bound.ok()) return 0;
  lookup->bindFailure = bound.failure();
  return -1;
}

std::string addressText(const ares_addrinfo_node& node) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* address =
      node.ai_family == AF_INET
          ? static_cast<const void*>(
                &reinterpret_cast<const sockaddr_in*>(node.ai_addr)->sin_addr)
          : static_cast<const void*>(
                &reinterpret_cast<const sockaddr_in6*>(node.ai_addr)->sin6_addr);
  return inet_ntop(node.ai_family, address, text, sizeof text) ? text : "";
}

void onAddresses(void* data, int status, int, ares_addrinfo* result) {
  auto* lookup = static_cast<Lookup*>(data);
  AddressList owned(result);
  lookup->done = true;
  lookup->status = status;
  if (status != ARES_SUCCESS || !owned) return;
  for (const ares_addrinfo_node* node = owned->nodes; node; node = node->ai_next) {
    std::string text = addressText(*node);
    if (!text.empty() && std::find(lookup->addresses.begin(), lookup->addresses.end(),
                                   text) == lookup->addresses.end()) {
      lookup->addresses.push_back(text);
    }
  }
}

std::vector<pollfd> pollSet(const Lookup& lookup) {
  std::vector<pollfd> set;
  for (const auto& [fd, events] : lookup.sockets) set.push_back({fd, events, 0});
  return set;
}

// Runs c-ares's queries until the lookup ends. c-ares keeps its own
// timeouts; each wait is bounded by them, and by a second in any case.
void waitFor(ares_channel channel, Lookup& lookup) {
  while (!lookup.done) {
    timeval most{1, 0};
    timeval next{};
    const timeval* wait = ares_timeout(channel, &most, &next);
    int ms = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
    std::vector<pollfd> set = pollSet(lookup);
    int ready = poll(set.data(), set.size(), ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (const pollfd& entry : set) {
      bool readable = entry.revents & (POLLIN | POLLERR | POLLHUP);
      bool writable = entry.revents & POLLOUT;
      if (!readable && !writable) continue;
      ares_process_fd(channel, readable ? entry.fd : ARES_SOCKET_BAD,
                      writable ? entry.fd : ARES_SOCKET_BAD);
    }
  }
}

std::string joined(const std::vector<std::string>& servers) {
  std::string csv;
  for (const std::string& server : servers) csv += (csv.empty() ? "" : ",") + server;
  return csv;
}

// A channel that asks `servers` or, when there are none, reads only the
// hosts file; c-ares's other settings come from the system's.
Result<Channel> openChannel(Lookup& lookup, const std::vector<std::string>& servers) {
  ares_options options{};
  options.sock_state_cb = onSocketState;
  options.sock_state_cb_data = &lookup;
  int mask = ARES_OPT_SOCK_STATE_CB;
  char hostsOnly[] = "f";
  if (servers.empty()) {
    options.lookups = hostsOnly;
    mask |= ARES_OPT_LOOKUPS;
  }
  ares_channel raw = nullptr;
  int status = ares_init_options(&raw, &options, mask);
  Channel channel(raw);
  if (status != ARES_SUCCESS) return Failure{ares_strerror(status)};
  if (!servers.empty()) {
    status = ares_set_servers_csv(channel.get(), joined(servers).c_str());
    if (status != ARES_SUCCESS) {
      return Failure{"name servers " + quote(joined(servers)) + ": " +
                     ares_strerror(status)};
    }
  }
  ares_set_socket_configure_callback(channel.get(), bindQuerySocket, &lookup);
  return {std::move(channel)};
}

std::string unresolved(const std::string& host, const std::string& why) {
  return "Could not resolve host: " + host + " (" + why + ")";
}

std::string causeOf(const Lookup& lookup, const std::vector<std::string>& servers,
                    const std::string& host) {
  if (lookup.bindFailure) return *lookup.bindFailure;
  // Which status a miss in the hosts file ends with varies between c-ares
  // releases; with no name server, that miss is the only way to fail.
  if (servers.empty()) {
    return unresolved(host,
                      "no name server to ask through interface " + quote(lookup.device));
  }
  return unresolved(host, ares_strerror(lookup.status));
}

}  // namespace

std::vector<std::string> nameServerLines(std::string_view text) {
  std::vector<std::string> servers;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    std::size_t at = 0;
    std::string_view keyword = nextWord(line, at);
    std::string_view address = nextWord(line, at);
    if (keyword == "nameserver" && !address.empty()) servers.emplace_back(address);
    start = end + 1;
  }
  return servers;
}

bool isOwnAddress(const std::string& address) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    uint32_t host = ntohl(v4.s_addr);
    return (host >> 24) == 127 || host == 0;
  }
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 &&
         (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6));
}

std::vector<std::string> boundNameServers(
    const std::vector<std::string>& configurations) {
  for (const std::string& text : configurations) {
    std::vector<std::string> servers = nameServerLines(text);
    servers.erase(std::remove_if(servers.begin(), servers.end(), isOwnAddress),
                  servers.end());
    if (!servers.empty()) return servers;
  }
  return {};
}

std::vector<std::string> readNameServerConfigurations() {
  std::vector<std::string> texts;
  for (const char* path : kConfigurations) texts.push_back(readConfiguration(path));
  return texts;
}

Result<std::vector<std::string>> lookUpThrough(const std::string& device,
                                               const std::vector<std::string>& servers,
                                               const std::string& host) {
  AresLibrary library;
  if (library.status() != ARES_SUCCESS) {
    return Failure{unresolved(host, ares_strerror(library.status()))};
  }
  Lookup lookup;
  lookup.device = device;
  Result<Channel> channel = openChannel(lookup, servers);
  if (!channel.ok()) return Failure{unresolved(host, channel.failure())};
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Sorting would connect a socket, unbound, to each address; libcurl tries
  // them in its own order anyway.
  hints.ai_flags = ARES_AI_NOSORT;
  ares_getaddrinfo(channel.value().get(), host.c_str(), nullptr, &hints, onAddresses,
                   &lookup);
  waitFor(channel.value().get(), lookup);
  if (lookup.status != ARES_SUCCESS || lookup.addresses.empty()) {
    return Failure{causeOf(lookup, servers, host)};
  }
  return {std::move(lookup.addresses)};
}

}  // namespace gateway
