// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net_port/http_message.h"

#include <algorithm>
#include <cctype>

namespace elvarin::net {
namespace {

bool same_name(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

const HttpHeader* find_header(const HttpHeaders& headers, std::string_view name) noexcept {
  for (const auto& header : headers) {
    if (same_name(header.name, name)) return &header;
  }
  return nullptr;
}

std::vector<std::string_view> header_values(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& header : headers) {
    if (same_name(header.name, name)) values.emplace_back(header.value);
  }
  return values;
}

}  // namespace elvarin::net
