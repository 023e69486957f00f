// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/update_http.h"

#include <utility>

#include "net/ca_bundle.h"
#include "net/curl_transport.h"

namespace elvarin::update {
namespace {

std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_identity_token(std::string_view value) noexcept {
  value = trimmed(value);
  if (value.empty()) return true;
  constexpr std::string_view kIdentity = "identity";
  if (value.size() != kIdentity.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kIdentity[i]) return false;
  }
  return true;
}

}  // namespace

TransportLease::TransportLease(net::HttpTransport* injected) : transport_(injected) {
  if (transport_ == nullptr) {
    owned_ = std::make_unique<net::CurlTransport>(net::CurlTransportOptions{net::shipped_ca_bundle()});
    transport_ = owned_.get();
  }
}

TransportLease::~TransportLease() {
  if (!owned_) return;
  try {
    owned_->close();
  } catch (...) {  // releasing pooled connections must not mask the exchange's own outcome
  }
}

net::HttpRequest update_get(std::string url, std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.push_back({"Accept-Encoding", "identity"});
  request.timeouts.connect = timeout;
  request.timeouts.idle = timeout;
  return request;
}

bool is_identity_encoded(const net::ResponseHead& head) {
  for (const std::string_view value : net::header_values(head.headers, "Content-Encoding")) {
    if (!is_identity_token(value)) return false;
  }
  return true;
}

}  // namespace elvarin::update
