/*
 * Checks how a request's endpoint is chosen and written for libcurl, then makes real transfers
 * over loopback. The first three tests call pure functions on fixed strings. The last drives a
 * handle through bindHandle, whose callbacks read and write the Binding passed to them, so each
 * transfer gets a fresh one.
 */
#include "binding.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

TEST(EndpointFor, TheProxysWhenThereIsOneWithLibcurlsDefaultPorts) {
  struct Case {
    std::string url, proxy;
    std::string host, port;
  };
  const Case cases[] = {
      {"https://gw.example/cas", "", "gw.example", "443"},
      {"http://gw.example/cas", "", "gw.example", "80"},
      {"https://gw.example:8443/cas", "", "gw.example", "8443"},
      {"https://[fd00::1]/cas", "", "[fd00::1]", "443"},
      {"https://gw.example/cas", "http://proxy.campus:3128", "proxy.campus", "3128"},
      {"https://gw.example/cas", "http://proxy.campus", "proxy.campus", "1080"},
      {"https://gw.example/cas", "https://proxy.campus", "proxy.campus", "443"},
      {"https://gw.example/cas", "socks5h://proxy.campus", "proxy.campus", "1080"},
  };
  for (const Case& c : cases) {
    // An empty proxy means a direct route, so the port then falls back to that of the URL's own
    // scheme.
    std::optional<Endpoint> endpoint = endpointFor(c.url, {c.proxy, "", ""});
    ASSERT_TRUE(endpoint.has_value()) << c.url << " " << c.proxy;
    EXPECT_EQ(endpoint->host, c.host) << c.url << " " << c.proxy;
    EXPECT_EQ(endpoint->port, c.port) << c.url << " " << c.proxy;
  }
  EXPECT_FALSE(endpointFor("not a url", {}).has_value());
  // With a proxy set only its URL is parsed, so a good request URL does not make up for a broken
  // proxy.
  EXPECT_FALSE(endpointFor("https://gw.example/", {"http://[proxy", "", ""}).has_value());
}

TEST(IsAddressLiteral, AddressesAsAURLHasThem) {
  for (const char* literal : {"10.0.0.1", "[::1]", "[fd00::53]"}) {
    EXPECT_TRUE(isAddressLiteral(literal)) << literal;
  }
  // Without brackets only IPv4 is tried, so "::1" fails; "10.0.0" fails because inet_pton wants
  // all four parts.
  for (const char* name : {"gw.example", "localhost", "::1", "[gw]", "10.0.0", ""}) {
    EXPECT_FALSE(isAddressLiteral(name)) << name;
  }
}

TEST(ResolveEntry, HostPortAndAddressesIPv6InBrackets) {
  EXPECT_EQ(resolveEntry({"gw.example", "443"}, {"10.0.0.1", "fd00::1", "10.0.0.2"}),
            "gw.example:443:10.0.0.1,[fd00::1],10.0.0.2");
}

// A bound handle, given `url`, as the exchange makes the request: the
// endpoint looked up first, then the transfer. Returns libcurl's code.
CURLcode boundRequest(const std::string& url, Binding& binding) {
  EasyHandle easy(curl_easy_init());
  if (!easy) return CURLE_OUT_OF_MEMORY;
  // The handle keeps a pointer to the caller's binding, which outlives it here. Nothing in this
  // function sets literalEndpoint, so each case chooses it beforehand.
  CURLcode code = bindHandle(easy.get(), binding);
  if (code != CURLE_OK) return code;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  return curl_easy_perform(easy.get());
}

// Port 9 of loopback: nothing listens there, so a connection that is tried
// is refused.
TEST(BindHandle, LibcurlResolvesNothingItselfAndConnectsBound) {
  CurlLibrary library;
  Binding unlooked;
  // literalEndpoint stays false, so refuseLookup returns 1 and the transfer ends before a socket
  // is opened.
  unlooked.device = "lo";
  // Without a lookup first, libcurl would find localhost by itself.
  EXPECT_EQ(boundRequest("http://localhost:9/", unlooked), CURLE_COULDNT_RESOLVE_HOST);
  Binding literal;
  literal.device = "lo";
  literal.literalEndpoint = true;
  EXPECT_EQ(boundRequest("http://127.0.0.1:9/", literal), CURLE_COULDNT_CONNECT);
  EXPECT_FALSE(literal.failure.has_value());
  Binding missing;
  missing.device = "no-such-link0";
  missing.literalEndpoint = true;
  // bindSocket's CURL_SOCKOPT_ERROR surfaces as this code; the cause itself survives only in the
  // binding's failure.
  EXPECT_EQ(boundRequest("http://127.0.0.1:9/", missing), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(missing.failure.value_or(""),
            "cannot bind to interface \"no-such-link0\": No such device");
}

}  // namespace
}  // namespace gateway
