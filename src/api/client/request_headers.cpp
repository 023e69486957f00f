// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/client/request_headers.h"

#include <algorithm>

#include "api/client_constants.h"

namespace elvarin::api {
namespace {

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool named_in(const net::HttpHeaders& headers, std::string_view name) noexcept {
  return header_value(headers, name) != nullptr;
}

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

const std::string* header_value(const net::HttpHeaders& headers, std::string_view name) noexcept {
  for (const auto& header : headers) {
    if (same_header_name(header.name, name)) return &header.value;
  }
  return nullptr;
}

void set_header(net::HttpHeaders& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [&](const net::HttpHeader& header) { return same_header_name(header.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

net::HttpHeaders default_headers(std::string_view version) {
  return {
      {"accept", "application/json"},
      {std::string(kPlatformHeader), std::string(kClientPlatform)},
      {std::string(kClientVersionHeader), std::string(version)},
      {std::string(kClientCapabilitiesHeader), std::string(kClientCapabilities)},
      {std::string(kSealedCapabilityHeader), std::string(kSealedCapabilities)},
  };
}

net::HttpHeaders request_headers(const net::HttpHeaders& defaults, const net::HttpHeaders& caller) {
  net::HttpHeaders headers;
  headers.reserve(defaults.size() + caller.size() + 1);
  for (const auto& header : defaults) {
    if (!named_in(caller, header.name)) headers.push_back(header);
  }
  headers.insert(headers.end(), caller.begin(), caller.end());
  set_header(headers, "Accept-Encoding", "identity");
  set_header(headers, kSealedCapabilityHeader, std::string(kSealedCapabilities));
  return headers;
}

}  // namespace elvarin::api
