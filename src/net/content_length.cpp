// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/content_length.h"

#include <charconv>
#include <string_view>

#include "net_port/transport_error.h"

namespace elvarin::net {
namespace {

std::string_view trim_blanks(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::uint64_t parse_length(std::string_view raw) {
  const std::string_view text = trim_blanks(raw);
  if (text.empty()) throw TransportError(TransportFailure::kBadContentLength);
  for (char c : text) {
    if (c < '0' || c > '9') throw TransportError(TransportFailure::kBadContentLength);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    throw TransportError(TransportFailure::kBadContentLength);
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> declared_content_length(const ResponseHead& head) {
  std::optional<std::uint64_t> declared;
  for (std::string_view raw : header_values(head.headers, "Content-Length")) {
    const std::uint64_t value = parse_length(raw);
    if (declared && *declared != value) throw TransportError(TransportFailure::kBadContentLength);
    declared = value;
  }
  return declared;
}

}  // namespace elvarin::net
