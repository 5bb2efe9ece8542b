// The URL handling of redirects: resolving a Location, its parts, and the
// Referer it earns.
#ifndef CONNECT_URLS_H_
#define CONNECT_URLS_H_

#include <optional>
#include <string>

namespace gateway {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // IPv6 addresses in brackets
  std::string port;    // as written; empty when none is
};

// Splits an absolute URL of any scheme; nullopt if it can't be parsed.
std::optional<URLParts> splitURL(const std::string& url);

// Resolves `reference`, a Location value, against the absolute URL `base`;
// nullopt if it can't be parsed.
std::optional<std::string> resolveURL(const std::string& base,
                                      const std::string& reference);

// Whether a request to `to` after one to `from` leaves https for plain http.
bool leavesHttps(const std::string& from, const std::string& to);

// The Referer for a request to `to` made because of a response from `from`:
// `from` without its user name, password and fragment, or empty from https
// to http.
std::string refererFor(const std::string& from, const std::string& to);

}  // namespace gateway

#endif  // CONNECT_URLS_H_
