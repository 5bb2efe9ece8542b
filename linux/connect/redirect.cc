/*
 * Settles what one response leads to, in an order that matters: first whether it is a redirect at
 * all, then the limit, then the target, and last the ban on plain http, which needs both the
 * resolved URL and the method of the next request.
 */
#include "redirect.h"

#include "quote.h"
#include "urls.h"

namespace gateway {
namespace {

enum Status : long {
  kMovedPermanently = 301,
  kFound = 302,
  kSeeOther = 303,
  kTemporaryRedirect = 307,
  kPermanentRedirect = 308,
};

bool isRedirect(long status) {
  return status == kMovedPermanently || status == kFound || status == kSeeOther ||
         status == kTemporaryRedirect || status == kPermanentRedirect;
}

bool keepsMethod(long status) {
  return status == kTemporaryRedirect || status == kPermanentRedirect;
}

}  // namespace

std::string requestFailure(std::string_view url, std::string_view cause) {
  return "Post " + quoteIfUnprintable(url) + ": " + quoteIfUnprintable(cause);
}

Result<std::optional<Hop>> redirectFrom(const Hop& hop, int request, long status,
                                        const std::optional<std::string>& location) {
  if (!isRedirect(status) || !location || location->empty()) return {std::nullopt};
  // Tested before the Location is resolved, so the line names it as received, even one that could
  // not be parsed.
  if (request >= kMaxRedirects) {
    return Failure{requestFailure(
        *location, "stopped after " + std::to_string(kMaxRedirects) + " redirects")};
  }
  std::optional<std::string> target = resolveURL(hop.url, *location);
  if (!target) {
    return Failure{requestFailure(
        hop.url, "failed to parse Location header " + quoteIfUnprintable(*location))};
  }
  // Once a hop has become a GET it stays one: after a 302, a later 307 finds hop.post false.
  Hop next{*target, hop.post && keepsMethod(status), refererFor(hop.url, *target)};
  if (next.post && leavesHttps(hop.url, next.url)) {
    return Failure{
        requestFailure(next.url, "refusing to repeat the form over plain http")};
  }
  return {std::move(next)};
}

}  // namespace gateway
