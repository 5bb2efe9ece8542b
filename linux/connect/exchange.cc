#include "exchange.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "binding.h"
#include "curl_handles.h"
#include "interface.h"
#include "mac.h"
#include "proxy.h"
#include "quote.h"
#include "redirect.h"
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
// A reply is a few hundred bytes. A body past this limit, as decoded, is no
// reply; keeping it would let a peer exhaust a small host's memory, a gzip
// body most cheaply (1 MB of it inflates to 1 GB), and decoding it would
// outlast the overall limit.
constexpr std::size_t kMaxBody = 64 * 1024;
// The same holds for headers and trailers, which libcurl keeps in memory for
// as long as the request lasts.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr long kUploadBuffer = 16 * 1024;
constexpr char kTimedOut[] = "timed out after 15 seconds";
constexpr char kHeadersTooLarge[] = "response headers larger than 64 KiB";
// libcurl takes the end of the connection inside the headers for their end.
constexpr char kCutHeaders[] = "unexpected EOF";

// The environment readers take a function; the standard library's own may
// not have their address taken.
const char* getenvOrNull(const char* name) { return std::getenv(name); }

// The state of the whole exchange, shared with libcurl's callbacks. The form
// holds the password: it is wiped once the handle that points into it is
// gone.
struct Transfer {
  EasyHandle easy;
  std::string form;  // the encoded body
  ProxyEnvironment proxies;
  TrustStore trust;
  std::optional<Binding> binding;  // CONNECT_INTERFACE's device, when set
  HandshakeClock handshake;
  Watchdog* watchdog = nullptr;
  bool handshakeTimedOut = false;
  bool headersDone = false;     // the current response's headers have all arrived
  std::size_t headerBytes = 0;  // of the current request's responses
  std::string body;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    easy.reset();
    wipe(form);
  }
};

// What a request ended with.
struct HopEnd {
  bool answered;                     // all the headers of a response arrived
  std::optional<std::string> cause;  // why the transfer failed, if it did
};

// libcurl's words for a failure, without the line ending some of them have.
std::string causeOf(CURLcode code, const Transfer& transfer) {
  if (transfer.binding && transfer.binding->failure) return *transfer.binding->failure;
  if (transfer.handshakeTimedOut) return "TLS handshake timeout";
  if (transfer.headerBytes > kMaxHeaderBytes) return kHeadersTooLarge;
  std::string cause = transfer.error[0] ? transfer.error : curl_easy_strerror(code);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' '))
    cause.pop_back();
  return cause;
}

long statusOf(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The Location header of the last response, as the server wrote it.
std::optional<std::string> locationOf(CURL* easy) {
  curl_header* location = nullptr;
  if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK) {
    return std::nullopt;
  }
  return location->value;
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
  if (!transfer->headersDone && (line == "\r\n" || line == "\n") &&
      statusOf(transfer->easy.get()) >= 200) {
    markHeadersDone(*transfer);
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

// The first of `codes` that is not CURLE_OK, else CURLE_OK.
CURLcode firstError(std::initializer_list<CURLcode> codes) {
  for (CURLcode code : codes) {
    if (code != CURLE_OK) return code;
  }
  return CURLE_OK;
}

// The settings without which the exchange would send or accept something
// else: the protocols, the HTTP version, and the callbacks that keep the
// limits and check the peer. A libcurl that lacks one refuses it.
CURLcode setRequired(CURL* easy, Transfer& transfer) {
  return firstError({
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS),
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onTlsContext),
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer),
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader),
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer),
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody),
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer),
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress),
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer),
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L),
  });
}

void setTls(CURL* easy, const Transfer& transfer) {
  std::optional<std::string> directory = hashDirectory(transfer.trust);
  const char* capath = directory ? directory->c_str() : nullptr;
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_0);
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, capath);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, capath);
}

void setCommon(CURL* easy, Transfer& transfer, const std::string& agent) {
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  // A resolver thread still waiting on name servers is left to the end of
  // the process rather than waited for.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A run makes one exchange, and a redirect to the same gateway goes on
  // over the same connection: a session kept for resuming would only cost
  // its encoding, for a process that ends before it could be used.
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // The body is a short form: libcurl's smallest send buffer (16 KiB)
  // holds it, and a 64 KiB one costs the clearing of 48 KiB more.
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, directHosts(transfer.proxies).c_str());
  setTls(easy, transfer);
}

// The request headers after Host and User-Agent, in the order the gateway
// has always received them. libcurl's Accept and Expect are left out.
HeaderList headersFor(const Hop& hop, std::size_t bodySize) {
  HeaderList list;
  if (hop.post)
    appendHeader(list, ("Content-Length: " + std::to_string(bodySize)).c_str());
  appendHeader(list, "Content-Type: application/x-www-form-urlencoded");
  appendHeader(list, "Accept-Encoding: gzip");
  appendHeader(list, "Accept:");
  appendHeader(list, "Expect:");
  if (!hop.referer.empty()) appendHeader(list, ("Referer: " + hop.referer).c_str());
  return list;
}

// The route to `url`: direct or through a proxy, or a failure cause.
Result<ProxyChoice> routeTo(const ProxyEnvironment& proxies, const std::string& url) {
  std::optional<URLParts> parts = splitURL(url);
  if (!parts) return Failure{"invalid URL"};
  if (parts->scheme != "http" && parts->scheme != "https") {
    return Failure{"unsupported protocol scheme \"" + parts->scheme + "\""};
  }
  return chooseProxy(proxies, parts->scheme, parts->host);
}

void setRoute(CURL* easy, const ProxyChoice& choice) {
  curl_easy_setopt(easy, CURLOPT_PROXY, choice.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME,
                   choice.user.empty() ? nullptr : choice.user.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD,
                   choice.password.empty() ? nullptr : choice.password.c_str());
}

void setRequest(CURL* easy, const Transfer& transfer, const Hop& hop) {
  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  if (hop.post) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.form.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer.form.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
}

void startRequest(Transfer& transfer, const Hop& hop) {
  transfer.watchdog->setLine(requestFailure(hop.url, kTimedOut));
  transfer.headersDone = false;
  transfer.headerBytes = 0;
  transfer.body.clear();
  transfer.error[0] = '\0';
}

HopEnd perform(Transfer& transfer, const Hop& hop) {
  CURL* easy = transfer.easy.get();
  Result<ProxyChoice> route = routeTo(transfer.proxies, hop.url);
  if (!route.ok()) return {false, route.failure()};
  setRoute(easy, route.value());
  setRequest(easy, transfer, hop);
  startRequest(transfer, hop);
  if (transfer.binding) {
    Result<Ok> found = lookUpEndpoint(easy, *transfer.binding, hop.url, route.value());
    if (!found.ok()) return {false, found.failure()};
  }
  HeaderList headers = headersFor(hop, transfer.form.size());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  CURLcode code = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  if (code == CURLE_OK) return {transfer.headersDone, std::nullopt};
  return {transfer.headersDone, causeOf(code, transfer)};
}

Result<json::Object> decodeReply(const std::string& body) {
  std::optional<json::Object> reply = json::decodeObject(body);
  if (!reply) return Failure{kBadReply};
  return {std::move(*reply)};
}

Result<json::Object> follow(Transfer& transfer, Hop hop) {
  for (int request = 1;; ++request) {
    HopEnd end = perform(transfer, hop);
    if (!end.answered)
      return Failure{requestFailure(hop.url, end.cause.value_or(kCutHeaders))};
    CURL* easy = transfer.easy.get();
    Result<std::optional<Hop>> next =
        redirectFrom(hop, request, statusOf(easy), locationOf(easy));
    if (!next.ok()) return Failure{next.failure()};
    if (!next.value()) return end.cause ? Failure{kBadReply} : decodeReply(transfer.body);
    hop = std::move(*next.value());
  }
}

// Runs the requests under the watchdog, which is stopped before anything is
// printed so that a run prints one line at most.
Result<json::Object> followWatched(Transfer& transfer, const std::string& url) {
  try {
    Watchdog watchdog(Clock::now() + kOverallLimit, requestFailure(url, kTimedOut));
    transfer.watchdog = &watchdog;
    return follow(transfer, {url, true, {}});
  } catch (const std::system_error& error) {  // no thread to keep the limit
    return Failure{requestFailure(url, error.what())};
  }
}

// The tag of the interface the run is bound to, else the host's.
std::string agentFor(const std::optional<BoundInterface>& bound) {
  return std::string(settings::agentPrefix) + "_" + (bound ? bound->tag : getMac());
}

// The settings that bind every connection and lookup of the handle to the
// interface, when there is one; refused as setRequired() is.
CURLcode setBinding(CURL* easy, Transfer& transfer,
                    const std::optional<BoundInterface>& bound) {
  if (!bound) return CURLE_OK;
  transfer.binding.emplace();
  transfer.binding->device = bound->name;
  return bindHandle(easy, *transfer.binding);
}

Result<json::Object> runExchange(const std::string& url, const Form& form) {
  Result<std::optional<BoundInterface>> bound = interfaceFromEnvironment(getenvOrNull);
  if (!bound.ok()) return Failure{requestFailure(url, bound.failure())};
  Transfer transfer;
  transfer.form = encodeForm(form);
  std::string agent = agentFor(bound.value());
  transfer.proxies = readProxyEnvironment(getenvOrNull);
  transfer.trust = findTrustStore(getenvOrNull);
  transfer.easy.reset(curl_easy_init());
  if (!transfer.easy) return Failure{requestFailure(url, "out of memory")};
  CURL* easy = transfer.easy.get();
  CURLcode refused = firstError(
      {setRequired(easy, transfer), setBinding(easy, transfer, bound.value())});
  if (refused != CURLE_OK)
    return Failure{requestFailure(url, curl_easy_strerror(refused))};
  setCommon(easy, transfer, agent);
  return followWatched(transfer, url);
}

}  // namespace

Result<json::Object> postForm(const std::string& url, const Form& form) {
  if (!splitURL(url)) return Failure{kBadRequest};
  // Left to itself, OpenSSL frees all it holds from an exit handler, work that
  // costs as much as verifying the server's chain. The process ends after this
  // exchange and the system takes the memory back for nothing, so the handler
  // is declined; only the first call into OpenSSL can do that. So is the
  // table of cipher names that libssl's set-up would fill (0.1 M
  // instructions): TLS takes its ciphers from the provider by fetching them,
  // and only DTLS and the decryption of key files, which a run never does,
  // look a cipher up there.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_ADD_ALL_CIPHERS, nullptr);
  CurlLibrary library;
  return runExchange(url, form);
}

Result<json::Object> postCommand(const Form& form) {
  return postForm(settings::gatewayURL, form);
}

}  // namespace gateway
