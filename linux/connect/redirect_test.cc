#include "redirect.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

// What redirectFrom() made of one response, as text: "answer", the failure
// line, or the next hop as "POST|GET url referer=...".
std::string outcome(const Hop& hop, int request, long status,
                    const std::optional<std::string>& location) {
  Result<std::optional<Hop>> next = redirectFrom(hop, request, status, location);
  if (!next.ok()) return next.failure();
  if (!next.value()) return "answer";
  const Hop& to = *next.value();
  return std::string(to.post ? "POST " : "GET ") + to.url + " referer=" + to.referer;
}

TEST(RedirectFrom, Table) {
  const Hop https{"https://gw.example/cas/DUVClient", true, {}};
  const Hop get{"https://gw.example/cas/DUVClient", false, {}};
  struct Case {
    const Hop& hop;
    int request;
    long status;
    std::optional<std::string> location;
    std::string want;
  };
  const Case cases[] = {
      // Anything but a redirect with a Location is the answer.
      {https, 1, 200, std::nullopt, "answer"},
      {https, 1, 200, "/other", "answer"},
      {https, 1, 304, "/other", "answer"},
      {https, 1, 300, "/other", "answer"},
      {https, 1, 302, std::nullopt, "answer"},
      {https, 1, 302, "", "answer"},
      // 301, 302 and 303 turn the POST into a GET; 307 and 308 keep it.
      {https, 1, 301, "/a", "GET https://gw.example/a referer=" + https.url},
      {https, 1, 302, "a", "GET https://gw.example/cas/a referer=" + https.url},
      {https, 1, 303, "//o.example/", "GET https://o.example/ referer=" + https.url},
      {https, 1, 307, "/a", "POST https://gw.example/a referer=" + https.url},
      {https, 1, 308, "/a", "POST https://gw.example/a referer=" + https.url},
      // A GET stays a GET.
      {get, 2, 307, "/b", "GET https://gw.example/b referer=" + get.url},
      // The form never goes out again over plain http; a GET may, without
      // a Referer.
      {https, 1, 307, "http://gw.example/a",
       "Post http://gw.example/a: refusing to repeat the form over plain http"},
      {https, 1, 302, "http://gw.example/a", "GET http://gw.example/a referer="},
      {https, 1, 302, "http://[::1",
       "Post " + https.url + ": failed to parse Location header http://[::1"},
      {https, 1, 302, "http://[\x1b]/",
       "Post " + https.url + ": failed to parse Location header \"http://[\\u001b]/\""},
      // The tenth redirect is one too many, and named as it was written.
      {https, 9, 302, "/a", "GET https://gw.example/a referer=" + https.url},
      {https, 10, 302, "/a\xe2\x80\xae",
       "Post \"/a\\u202e\": stopped after 10 redirects"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.hop, c.request, c.status, c.location), c.want)
        << c.status << " " << c.location.value_or("<none>") << " #" << c.request;
  }
}

TEST(RequestFailure, QuotesWhatWouldNotPrintAsItIs) {
  EXPECT_EQ(requestFailure("https://gw.example/", "Could not resolve host"),
            "Post https://gw.example/: Could not resolve host");
  EXPECT_EQ(requestFailure("https://gw\x85.example/", "bad\nline"),
            "Post \"https://gw\\x85.example/\": \"bad\\nline\"");
}

}  // namespace
}  // namespace gateway
