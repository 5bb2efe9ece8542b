#include "urls.h"

#include "curl_handles.h"

namespace gateway {
namespace {

// Any scheme parses, so that a redirect to one we don't follow can still be
// named in the failure line.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

UrlHandle parse(const std::string& url) {
  UrlHandle handle(curl_url());
  if (handle &&
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), kParseFlags) != CURLUE_OK) {
    handle.reset();
  }
  return handle;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return std::nullopt;
  return std::string(CurlText(text).get());
}

}  // namespace

std::optional<URLParts> splitURL(const std::string& url) {
  UrlHandle handle = parse(url);
  if (!handle) return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  auto port = part(handle.get(), CURLUPART_PORT);
  if (!scheme) return std::nullopt;
  return URLParts{*scheme, host.value_or(""), port.value_or("")};
}

std::optional<std::string> resolveURL(const std::string& base,
                                      const std::string& reference) {
  UrlHandle handle = parse(base);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(),
                              kParseFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  return part(handle.get(), CURLUPART_URL);
}

bool leavesHttps(const std::string& from, const std::string& to) {
  auto source = splitURL(from);
  auto target = splitURL(to);
  return source && target && source->scheme == "https" && target->scheme == "http";
}

std::string refererFor(const std::string& from, const std::string& to) {
  if (leavesHttps(from, to)) return {};
  UrlHandle handle = parse(from);
  if (!handle) return {};
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return part(handle.get(), CURLUPART_URL).value_or("");
}

}  // namespace gateway
