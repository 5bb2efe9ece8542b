// Which proxy, if any, a request goes through, from the usual environment
// variables.
#ifndef CONNECT_PROXY_H_
#define CONNECT_PROXY_H_

#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace gateway {

// The proxy settings of the environment, read once per run.
struct ProxyEnvironment {
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
  bool cgi = false;        // REQUEST_METHOD is set: HTTP_PROXY may be forged
};

// Reads the variables through `getenv`, which returns null for an unset one.
ProxyEnvironment readProxyEnvironment(
    const std::function<const char*(const char*)>& getenv);

struct ProxyChoice {
  std::string proxy;     // proxy URL without user name and password, or empty
                         // to connect directly
  std::string user;      // from the proxy URL, percent-escapes decoded
  std::string password;  // likewise
};

// The proxy for a request to `scheme`://`host`: HTTPS_PROXY for https, falling
// back to HTTP_PROXY when that is empty; HTTP_PROXY for http. A value without
// a scheme is taken as http. localhost and loopback addresses go direct.
// The credentials are kept apart from the URL, which libcurl quotes in its
// failure messages, even of a URL it cannot parse. Fails with kRefusedProxy,
// a cause, when the choice falls to HTTP_PROXY in a CGI environment.
Result<ProxyChoice> chooseProxy(const ProxyEnvironment& env, std::string_view scheme,
                                std::string_view host);

// The hosts to reach directly: the NO_PROXY list plus localhost and loopback.
std::string directHosts(const ProxyEnvironment& env);

// The cause for a refused choice.
inline constexpr char kRefusedProxy[] =
    "refusing to use HTTP_PROXY value in CGI environment (REQUEST_METHOD is set)";

}  // namespace gateway

#endif  // CONNECT_PROXY_H_
