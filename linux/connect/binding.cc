#include "binding.h"

#include <arpa/inet.h>

#include "interface.h"
#include "lookup.h"
#include "urls.h"

namespace gateway {
namespace {

// libcurl's own fallback when it can't bind to a device is to bind to one
// of the device's addresses, which policy routing may still send elsewhere:
// so the binding is made here, where a failure ends the connection.
int bindSocket(void* data, curl_socket_t fd, curlsocktype) {
  auto* binding = static_cast<Binding*>(data);
  Result<Ok> bound = bindToInterface(fd, binding->device);
  if (bound.ok()) return CURL_SOCKOPT_OK;
  binding->failure = bound.failure();
  return CURL_SOCKOPT_ERROR;
}

// libcurl resolves a name only when it was handed none for it; that would be
// a lookup that leaves unbound, so it is refused. An address needs no
// lookup, but libcurl 8 asks here before it sees that.
int refuseLookup(void*, void*, void* data) {
  return static_cast<Binding*>(data)->literalEndpoint ? 0 : 1;
}

std::string defaultPort(const std::string& scheme, bool proxy) {
  if (scheme == "https") return "443";
  return proxy ? "1080" : "80";
}

std::string bracketed(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

}  // namespace

std::optional<Endpoint> endpointFor(const std::string& url, const ProxyChoice& route) {
  bool proxied = !route.proxy.empty();
  std::optional<URLParts> parts = splitURL(proxied ? route.proxy : url);
  if (!parts || parts->host.empty()) return std::nullopt;
  std::string port =
      parts->port.empty() ? defaultPort(parts->scheme, proxied) : parts->port;
  return Endpoint{parts->host, port};
}

bool isAddressLiteral(const std::string& host) {
  in_addr v4;
  in6_addr v6;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1;
  }
  return inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

std::string resolveEntry(const Endpoint& endpoint,
                         const std::vector<std::string>& addresses) {
  std::string entry = endpoint.host + ":" + endpoint.port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    entry += (i ? "," : "") + bracketed(addresses[i]);
  }
  return entry;
}

CURLcode bindHandle(CURL* easy, Binding& binding) {
  binding.nameServers = boundNameServers(readNameServerConfigurations());
  CURLcode codes[] = {
      curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, bindSocket),
      curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &binding),
      curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, refuseLookup),
      curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, &binding),
  };
  for (CURLcode code : codes) {
    if (code != CURLE_OK) return code;
  }
  return CURLE_OK;
}

Result<Ok> lookUpEndpoint(CURL* easy, Binding& binding, const std::string& url,
                          const ProxyChoice& route) {
  std::optional<Endpoint> endpoint = endpointFor(url, route);
  // One that can't be parsed is left to libcurl, to be refused in its words.
  binding.literalEndpoint = endpoint && isAddressLiteral(endpoint->host);
  if (!endpoint || binding.literalEndpoint) return Ok{};
  Result<std::vector<std::string>> addresses =
      lookUpThrough(binding.device, binding.nameServers, endpoint->host);
  if (!addresses.ok()) return Failure{addresses.failure()};
  appendHeader(binding.resolved, resolveEntry(*endpoint, addresses.value()).c_str());
  curl_easy_setopt(easy, CURLOPT_RESOLVE, binding.resolved.get());
  return Ok{};
}

}  // namespace gateway
