// Which request a gateway response asks for next. The redirects are followed
// here rather than by libcurl so that each hop is checked before it is made:
// its route and proxy are chosen for its own scheme and host, the form, which
// holds the password, never goes out again over plain http, and every
// failure names the request it belongs to.
#ifndef CONNECT_REDIRECT_H_
#define CONNECT_REDIRECT_H_

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace gateway {

// One request of an exchange: the first, or one a redirect asked for.
struct Hop {
  std::string url;
  bool post = true;     // the form is sent; else a GET without body
  std::string referer;  // empty for none
};

// The redirects an exchange follows at most.
inline constexpr int kMaxRedirects = 10;

// The line for a request to `url` that got no usable response because of
// `cause`. Both may carry a peer's text, which must not pass as part of the
// line.
std::string requestFailure(std::string_view url, std::string_view cause);

// What the response to `hop`, the exchange's `request`th request (from 1),
// asks for, given its status and its Location header as the server wrote it.
// nullopt: the response is the answer; so is a redirect without a Location or
// with an empty one. A Hop: the request to make next; 301, 302 and 303 turn a
// POST into a GET without body, 307 and 308 repeat the request as it was. A
// Failure, holding the line to print: the redirect is one too many, its
// Location can't be parsed, or it would repeat the form over plain http.
Result<std::optional<Hop>> redirectFrom(const Hop& hop, int request, long status,
                                        const std::optional<std::string>& location);

}  // namespace gateway

#endif  // CONNECT_REDIRECT_H_
