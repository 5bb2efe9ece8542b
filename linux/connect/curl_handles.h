// Owners of libcurl's handles and of its global state, so that every path,
// early returns included, gives them back.
#ifndef CONNECT_CURL_HANDLES_H_
#define CONNECT_CURL_HANDLES_H_

#include <curl/curl.h>

#include "owner.h"

namespace gateway {

using EasyHandle = Owner<CURL, curl_easy_cleanup>;
using HeaderList = Owner<curl_slist, curl_slist_free_all>;
using UrlHandle = Owner<CURLU, curl_url_cleanup>;
using CurlText = Owner<char, curl_free>;  // text libcurl made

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
