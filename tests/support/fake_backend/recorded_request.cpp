// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/recorded_request.h"

#include <algorithm>
#include <cctype>

namespace elvarin::test_support::fake_backend {
namespace {

// Finds headers of a stored request by name without regard to case. has_header() goes through
// header_count() and not header(), whose empty result cannot tell a missing header from an empty
// one.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, which a signed char can
           // hold.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const { return header_count(name) > 0; }

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& entry : headers) {
    if (same_name(entry.first, name)) ++count;
  }
  return count;
}

}  // namespace elvarin::test_support::fake_backend
