#include "exchange.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "mac.h"
#include "output.h"
#include "proxy.h"
#include "quote.h"
#include "secrets.h"
#include "settings.h"
#include "tls.h"
#include "trust.h"
#include "urls.h"
#include "watchdog.h"

namespace gateway {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kOverallLimit{15000};
constexpr milliseconds kHandshakeLimit{10000};
constexpr long kConnectLimitMs = 30000;
constexpr int kMaxRequests = 10;
// A reply is a few hundred bytes. A body past this limit, as decoded, is no
// reply; keeping it would let a peer exhaust a small host's memory, a gzip
// body most cheaply (1 MB of it inflates to 1 GB), and decoding it would
// outlast the overall limit.
constexpr std::size_t kMaxBody = 64 * 1024;
// The same holds for headers and trailers, which libcurl keeps in memory for
// as long as the request lasts.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr char kTimedOut[] = "timed out after 15 seconds";
constexpr char kHeadersTooLarge[] = "response headers larger than 64 KiB";
// libcurl takes the end of the connection inside the headers for their end.
constexpr char kCutHeaders[] = "unexpected EOF";

const char* getenvOrNull(const char* name) { return std::getenv(name); }

// One request of the exchange: the first, or one a redirect asked for.
struct Hop {
  std::string url;
  bool post = true;
  std::string referer;
};

// The state of the whole exchange, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  std::string form;  // the encoded body
  ProxyEnvironment proxies;
  TrustStore trust;
  HandshakeClock handshake;
  Watchdog* watchdog = nullptr;
  bool handshakeTimedOut = false;
  bool headersDone = false;     // the current response's headers have all arrived
  std::size_t headerBytes = 0;  // of the current request's responses
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
};

// What a request ended with.
struct HopResult {
  bool answered;      // all the headers of a response arrived
  std::string cause;  // empty when the transfer succeeded
};

// How an exchange ended, and the line to print for a Reported one.
struct Ending {
  Exchange exchange;
  std::string line;
};

Ending reported(std::string line) { return {{Outcome::Reported, {}}, std::move(line)}; }

// The failure line of a request that got no usable response. The URL and
// the cause may carry a peer's text, which must not pass as part of the line.
std::string failureLine(const std::string& url, const std::string& cause) {
  return "Post " + quoteIfUnprintable(url) + ": " + quoteIfUnprintable(cause);
}

Ending reportFailure(const std::string& url, const std::string& cause) {
  return reported(failureLine(url, cause));
}

// libcurl's words for a failure, without the line ending some of them have.
std::string causeOf(CURLcode code, const Transfer& transfer) {
  if (transfer.handshakeTimedOut) return "TLS handshake timeout";
  if (transfer.headerBytes > kMaxHeaderBytes) return kHeadersTooLarge;
  std::string cause = transfer.error[0] ? transfer.error : curl_easy_strerror(code);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' '))
    cause.pop_back();
  return cause;
}

// From here on, running out of time cuts a reply short.
void markHeadersDone(Transfer& transfer) {
  transfer.headersDone = true;
  transfer.watchdog->setLine(kBadReply);
}

// Returning less than `size` ends the transfer with an error.
std::size_t onHeader(char* data, std::size_t, std::size_t size, void* arg) {
  auto* transfer = static_cast<Transfer*>(arg);
  transfer->headerBytes += size;
  if (transfer->headerBytes > kMaxHeaderBytes) return 0;
  std::string_view line(data, size);
  if (!transfer->headersDone && (line == "\r\n" || line == "\n")) {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) markHeadersDone(*transfer);
  }
  return size;
}

std::size_t onBody(char* data, std::size_t, std::size_t size, void* arg) {
  std::string& body = static_cast<Transfer*>(arg)->body;
  if (size > kMaxBody - body.size()) return 0;
  body.append(data, size);
  return size;
}

int onProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(arg);
  transfer->handshakeTimedOut = handshakeOverdue(transfer->handshake, kHandshakeLimit);
  return transfer->handshakeTimedOut;
}

CURLcode onTlsContext(CURL*, void* sslContext, void* arg) {
  auto* transfer = static_cast<Transfer*>(arg);
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  allowOldVersions(ctx);
  useTrustStore(ctx, &transfer->trust);
  watchHandshakes(ctx, &transfer->handshake);
  return CURLE_OK;
}

void setTls(CURL* easy, Transfer& transfer) {
  std::string directory = hashDirectory(transfer.trust);
  const char* capath = directory.empty() ? nullptr : directory.c_str();
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_0);
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, capath);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, capath);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onTlsContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);
}

void setCallbacks(CURL* easy, Transfer& transfer) {
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

void setCommon(CURL* easy, Transfer& transfer, const std::string& agent) {
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  // A resolver thread still waiting on name servers is left to the end of
  // the process rather than waited for.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, directHosts(transfer.proxies).c_str());
  setTls(easy, transfer);
  setCallbacks(easy, transfer);
}

// The request headers after Host and User-Agent, in the order the gateway
// has always received them. libcurl's Accept and Expect are left out.
curl_slist* headersFor(const Hop& hop, std::size_t bodySize) {
  curl_slist* list = nullptr;
  if (hop.post) {
    list =
        curl_slist_append(list, ("Content-Length: " + std::to_string(bodySize)).c_str());
  }
  list = curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
  list = curl_slist_append(list, "Accept-Encoding: gzip");
  list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "Expect:");
  if (!hop.referer.empty())
    list = curl_slist_append(list, ("Referer: " + hop.referer).c_str());
  return list;
}

// Chooses the route to `hop`; returns a failure cause, or empty.
std::string route(CURL* easy, const Transfer& transfer, const Hop& hop) {
  auto parts = splitURL(hop.url);
  if (!parts) return "invalid URL";
  if (parts->scheme != "http" && parts->scheme != "https") {
    return "unsupported protocol scheme \"" + parts->scheme + "\"";
  }
  ProxyChoice choice = chooseProxy(transfer.proxies, parts->scheme, parts->host);
  if (choice.refused) return kRefusedProxy;
  curl_easy_setopt(easy, CURLOPT_PROXY, choice.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME,
                   choice.user.empty() ? nullptr : choice.user.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD,
                   choice.password.empty() ? nullptr : choice.password.c_str());
  return {};
}

HopResult perform(Transfer& transfer, const Hop& hop) {
  CURL* easy = transfer.easy;
  std::string unroutable = route(easy, transfer, hop);
  if (!unroutable.empty()) return {false, unroutable};
  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  if (hop.post) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.form.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer.form.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_slist* headers = headersFor(hop, transfer.form.size());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  transfer.watchdog->setLine(failureLine(hop.url, kTimedOut));
  transfer.headersDone = false;
  transfer.headerBytes = 0;
  transfer.body.clear();
  transfer.error[0] = '\0';
  CURLcode code = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return {transfer.headersDone, code == CURLE_OK ? "" : causeOf(code, transfer)};
}

// The Location of a redirect response, as the server wrote it; empty for
// any other response.
std::string redirectTarget(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return {};
  }
  curl_header* location = nullptr;
  if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK) {
    return {};
  }
  return location->value;
}

// 301, 302 and 303 turn the POST into a GET without body; 307 and 308 repeat
// the request as it was.
Hop nextHop(CURL* easy, const Hop& hop, const std::string& target) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  bool keepMethod = status == 307 || status == 308;
  return {target, hop.post && keepMethod, refererFor(hop.url, target)};
}

Ending decodeBody(const std::string& body) {
  std::optional<json::Object> reply = json::decodeObject(body);
  if (!reply) return {{Outcome::Undecodable, {}}, {}};
  return {{Outcome::Reply, std::move(*reply)}, {}};
}

Ending follow(Transfer& transfer, Hop hop) {
  for (int request = 1;; ++request) {
    HopResult result = perform(transfer, hop);
    if (!result.answered)
      return reportFailure(hop.url, result.cause.empty() ? kCutHeaders : result.cause);
    std::string location = redirectTarget(transfer.easy);
    if (location.empty()) {
      if (!result.cause.empty()) return reported(kBadReply);
      return decodeBody(transfer.body);
    }
    if (request == kMaxRequests)
      return reportFailure(location, "stopped after 10 redirects");
    std::optional<std::string> target = resolveURL(hop.url, location);
    if (!target)
      return reportFailure(
          hop.url, "failed to parse Location header " + quoteIfUnprintable(location));
    Hop next = nextHop(transfer.easy, hop, *target);
    // The form holds the password: it is never repeated in the clear.
    if (next.post && leavesHttps(hop.url, next.url))
      return reportFailure(next.url, "refusing to repeat the form over plain http");
    hop = next;
  }
}

Exchange printed(Ending ending) {
  if (!ending.line.empty()) printLine(ending.line);
  return std::move(ending.exchange);
}

// Runs the requests under the watchdog, which is stopped before anything is
// printed so that a run prints one line at most.
Ending followWatched(Transfer& transfer, const std::string& url) {
  try {
    Watchdog watchdog(Clock::now() + kOverallLimit, failureLine(url, kTimedOut));
    transfer.watchdog = &watchdog;
    return follow(transfer, {url, true, {}});
  } catch (const std::system_error& error) {  // no thread to keep the limit
    return reportFailure(url, error.what());
  }
}

Exchange exchange(const std::string& url, const Form& form) {
  Transfer transfer;
  transfer.form = encodeForm(form);
  std::string agent = std::string(settings::agentPrefix) + "_" + getMac();
  transfer.proxies = readProxyEnvironment(getenvOrNull);
  transfer.trust = findTrustStore(getenvOrNull);
  transfer.easy = curl_easy_init();
  if (transfer.easy == nullptr) return printed(reportFailure(url, "out of memory"));
  setCommon(transfer.easy, transfer, agent);
  Ending ending = followWatched(transfer, url);
  curl_easy_cleanup(transfer.easy);
  wipe(transfer.form);
  return printed(std::move(ending));
}

}  // namespace

Exchange postForm(const std::string& url, const Form& form) {
  if (!splitURL(url)) return printed(reported("Incorrect request!"));
  // Left to itself, OpenSSL frees all it holds from an exit handler, work that
  // costs as much as verifying the server's chain. The process ends after this
  // exchange and the system takes the memory back for nothing, so the handler
  // is declined; only the first call into OpenSSL can do that.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Exchange result = exchange(url, form);
  curl_global_cleanup();
  return result;
}

Exchange postCommand(const Form& form) { return postForm(settings::gatewayURL, form); }

}  // namespace gateway
