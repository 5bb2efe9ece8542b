// A libcurl handle bound to one interface: every socket it opens (to the
// gateway, to a proxy) is bound to the device, and every name it connects to
// was looked up through that device beforehand (lookup.h) and handed to it,
// so that it never resolves a name itself.
#ifndef CONNECT_BINDING_H_
#define CONNECT_BINDING_H_

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

#include "curl_handles.h"
#include "proxy.h"
#include "result.h"

namespace gateway {

// The host and port a request's connection goes to: the proxy's when it
// goes through one, else the URL's own; as libcurl takes them, the proxy's
// port 1080 unless it is an https proxy or says otherwise.
struct Endpoint {
  std::string host;  // as written; IPv6 addresses in brackets
  std::string port;
};

// The endpoint of a request to `url` by `route`; nullopt if either URL can't
// be parsed.
std::optional<Endpoint> endpointFor(const std::string& url, const ProxyChoice& route);

// Whether `host` is an IP address, which libcurl uses as it is.
bool isAddressLiteral(const std::string& host);

// The CURLOPT_RESOLVE entry that hands `addresses` to libcurl for
// `endpoint`: "HOST:PORT:ADDRESS,...", IPv6 addresses in brackets.
std::string resolveEntry(const Endpoint& endpoint,
                         const std::vector<std::string>& addresses);

// What a bound handle keeps for libcurl's callbacks, for as long as it lives.
struct Binding {
  std::string device;
  std::vector<std::string> nameServers;  // boundNameServers(), read once
  HeaderList resolved;                   // the CURLOPT_RESOLVE entries so far
  bool literalEndpoint = false;          // the current request's needs no lookup
  std::optional<std::string> failure;    // why a socket could not be bound
};

// Binds `easy` to `binding.device`; a code other than CURLE_OK says libcurl
// refused a setting without which the run would leave unbound.
CURLcode bindHandle(CURL* easy, Binding& binding);

// Looks up the endpoint of a request to `url` by `route` through the device
// and hands its addresses to `easy`, before the request is made. Fails with
// the cause for the request's line.
Result<Ok> lookUpEndpoint(CURL* easy, Binding& binding, const std::string& url,
                          const ProxyChoice& route);

}  // namespace gateway

#endif  // CONNECT_BINDING_H_
