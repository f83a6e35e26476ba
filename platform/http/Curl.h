#pragma once

#include <curl/curl.h>

#include <memory>

// The libcurl base of the HTTP layer: one global initialisation and owning
// handles. Only platform/http includes libcurl.
namespace platform::http {

// Initialises libcurl once for the process (thread-safe); true when usable.
bool ensureCurl();

struct EasyFree {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct MultiFree {
  void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct SlistFree {
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
struct UrlFree {
  void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

}  // namespace platform::http
