// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace elvarin::net {

// RAII for the libcurl handles; nothing else in the program holds a raw one.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// A header list built line by line; throws std::bad_alloc when libcurl
// cannot allocate.
class CurlHeaderList {
 public:
  void append(const char* line);
  curl_slist* get() const noexcept { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, CurlSlistDeleter> list_;
};

// Runs curl_global_init once per process (thread-safe); throws
// TransportError kOther when libcurl cannot start.
void ensure_curl_initialised();

// A new easy handle; throws TransportError kOther when none can be made.
CurlEasy make_curl_easy();

}  // namespace elvarin::net
