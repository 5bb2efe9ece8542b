// Owners of libcurl's handles and of its global state, so that every path,
// early returns included, gives them back.
#ifndef CONNECT_CURL_HANDLES_H_
#define CONNECT_CURL_HANDLES_H_

#include <curl/curl.h>

#include <memory>

namespace gateway {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

struct TextCleanup {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextCleanup>;  // text libcurl made

// libcurl's global state, for as long as this object lives. It is made
// before the program starts a thread of its own, as libcurl asks.
class CurlLibrary {
 public:
  CurlLibrary() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlLibrary() { curl_global_cleanup(); }
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
};

// Appends `line` to `list`; on failure `list` stays as it was.
inline void appendHeader(HeaderList& list, const char* line) {
  curl_slist* longer = curl_slist_append(list.get(), line);
  if (longer == nullptr) return;
  list.release();
  list.reset(longer);
}

}  // namespace gateway

#endif  // CONNECT_CURL_HANDLES_H_
