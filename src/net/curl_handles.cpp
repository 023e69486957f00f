// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/curl_handles.h"

#include <mutex>
#include <new>

#include "net_port/transport_error.h"

namespace elvarin::net {

void CurlHeaderList::append(const char* line) {
  curl_slist* extended = curl_slist_append(list_.get(), line);
  if (extended == nullptr) throw std::bad_alloc();
  // curl_slist_append returns the same head once the list exists.
  if (!list_) list_.reset(extended);
}

void ensure_curl_initialised() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) throw TransportError(TransportFailure::kOther);
}

CurlEasy make_curl_easy() {
  ensure_curl_initialised();
  CurlEasy handle(curl_easy_init());
  if (!handle) throw TransportError(TransportFailure::kOther);
  return handle;
}

}  // namespace elvarin::net
