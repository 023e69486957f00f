// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/client/bounded_reader.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "api/client/request_headers.h"
#include "api/client_constants.h"

namespace elvarin::api {
namespace {

std::string_view trim_blanks(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool identity_or_empty(std::string_view value) noexcept {
  const std::string_view trimmed = trim_blanks(value);
  return trimmed.empty() || same_header_name(trimmed, "identity");
}

// The transports refuse a Content-Length that is not a non-negative
// integer before the head reaches us; anything that still does not read
// as one counts as malformed here too.
std::optional<std::size_t> declared_length(const net::HttpHeaders& headers) {
  std::optional<std::size_t> largest;
  for (const auto& header : headers) {
    if (!same_header_name(header.name, "Content-Length")) continue;
    const std::string_view text = trim_blanks(header.value);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      throw response_too_large_error(kDeclaredTooLarge);
    }
    largest = std::max(largest.value_or(0), value);
  }
  return largest;
}

}  // namespace

ElvarinAPIError unsupported_encoding_error() {
  return ElvarinAPIError("unsupported_content_encoding", 502, std::string(kUnsupportedEncoding));
}

ElvarinAPIError response_too_large_error(std::string_view detail) {
  return ElvarinAPIError("response_too_large", 502, std::string(detail));
}

BoundedReader::BoundedReader(std::size_t body_ceiling, const ResponseSink* sink)
    : body_ceiling_(body_ceiling), sink_(sink != nullptr && *sink ? sink : nullptr) {}

net::BodyDecision BoundedReader::on_head(const net::ResponseHead& head) {
  head_arrived_ = true;
  for (const auto& header : head.headers) {
    if (same_header_name(header.name, "Content-Encoding") && !identity_or_empty(header.value)) {
      throw unsupported_encoding_error();
    }
  }
  const bool success = head.status >= 200 && head.status <= 299;
  ceiling_ = success ? body_ceiling_ : std::min(body_ceiling_, MAX_RESPONSE_BYTES);
  const std::optional<std::size_t> declared = declared_length(head.headers);
  if (declared && *declared > ceiling_) throw response_too_large_error(kDeclaredTooLarge);
  to_sink_ = success && sink_ != nullptr;
  response_.status = head.status;
  response_.headers = head.headers;
  if (declared && !to_sink_) response_.body.reserve(*declared);
  return net::BodyDecision::kContinue;
}

net::BodyDecision BoundedReader::on_body(std::string_view chunk) {
  total_ += chunk.size();
  if (total_ > ceiling_) throw response_too_large_error(kGrewTooLarge);
  if (to_sink_) {
    (*sink_)(chunk);
  } else {
    response_.body.append(chunk);
  }
  return net::BodyDecision::kContinue;
}

Response BoundedReader::take(bool bounded) {
  if (bounded) response_.max_bytes = ceiling_;
  return std::move(response_);
}

}  // namespace elvarin::api
