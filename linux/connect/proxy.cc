#include "proxy.h"

#include <arpa/inet.h>

#include "curl_handles.h"

namespace gateway {
namespace {

std::string firstSet(const std::function<const char*(const char*)>& getenv,
                     const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string withScheme(const std::string& proxy) {
  if (proxy.empty() || proxy.find("://") != std::string::npos) return proxy;
  return "http://" + proxy;
}

std::string percentDecoded(std::string_view text) {
  int size = 0;
  CurlText decoded(
      curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &size));
  if (!decoded) return std::string(text);
  return std::string(decoded.get(), static_cast<std::size_t>(size));
}

// Takes the user name and password out of `choice.proxy`. They end at its
// last "@": one in a password that should have been escaped must not leave
// the rest of the password in the URL.
ProxyChoice withoutCredentials(ProxyChoice choice) {
  std::size_t start = choice.proxy.find("://") + 3;
  std::size_t at = choice.proxy.rfind('@');
  if (at == std::string::npos || at < start) return choice;
  std::string_view userinfo(choice.proxy.data() + start, at - start);
  std::size_t colon = userinfo.find(':');
  choice.user = percentDecoded(userinfo.substr(0, colon));
  if (colon != std::string_view::npos) {
    choice.password = percentDecoded(userinfo.substr(colon + 1));
  }
  choice.proxy.erase(start, at + 1 - start);
  return choice;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string address(host);
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// "*" among the entries means every host.
bool listsEveryHost(std::string_view list) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry == "*") return true;
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
  }
  return false;
}

}  // namespace

ProxyEnvironment readProxyEnvironment(
    const std::function<const char*(const char*)>& getenv) {
  ProxyEnvironment env;
  env.httpsProxy = firstSet(getenv, "HTTPS_PROXY", "https_proxy");
  env.httpProxy = firstSet(getenv, "HTTP_PROXY", "http_proxy");
  env.noProxy = firstSet(getenv, "NO_PROXY", "no_proxy");
  const char* method = getenv("REQUEST_METHOD");
  env.cgi = method != nullptr && *method != '\0';
  return env;
}

Result<ProxyChoice> chooseProxy(const ProxyEnvironment& env, std::string_view scheme,
                                std::string_view host) {
  if (isLoopback(host)) return ProxyChoice{};
  if (scheme == "https" && !env.httpsProxy.empty()) {
    return withoutCredentials({withScheme(env.httpsProxy), {}, {}});
  }
  if (env.httpProxy.empty()) return ProxyChoice{};
  if (env.cgi) return Failure{kRefusedProxy};
  return withoutCredentials({withScheme(env.httpProxy), {}, {}});
}

std::string directHosts(const ProxyEnvironment& env) {
  if (listsEveryHost(env.noProxy)) return "*";
  const char* kLoopback = "localhost,127.0.0.0/8,::1";
  return env.noProxy.empty() ? kLoopback : env.noProxy + "," + kLoopback;
}

}  // namespace gateway
