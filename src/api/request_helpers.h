// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api_errors/api_error.h"

namespace elvarin::api {

// One identifier as a URL path segment: UTF-8 percent-encoded with upper-case
// hex, every byte but ASCII letters, digits and "-", ".", "_", "~" encoded
// (so "/" becomes %2F). The value must be valid UTF-8 of 1 to 512 code points
// and neither "." nor ".."; otherwise core::ValueError
// "{label} must be a valid non-empty identifier." (the label is the argument
// name, such as "meeting_id"). Pure; any thread.
std::string path_segment(std::string_view value, std::string_view label);

// Appends the bytes percent-encoded as path_segment encodes them, with no
// check of the value (query names and values). Pure; any thread.
void append_percent_encoded(std::string& out, std::string_view text);

// The Retry-After header value as seconds: a decimal number, surrounding
// blanks allowed, fractions kept, no upper bound. Absent, not a number, not
// finite, negative, or the HTTP-date form: nullopt (a skewed clock can never
// produce a sleep). Never fails.
std::optional<Seconds> retry_after_seconds(std::optional<std::string_view> header_value);

// The same over a header list of (name, value) pairs, the name matched without
// regard to case. No header, or more than one, gives nullopt.
template <class Headers>
std::optional<Seconds> retry_after_seconds(const Headers* headers) {
  if (headers == nullptr) return std::nullopt;
  std::optional<std::string_view> found;
  for (const auto& [name, value] : *headers) {
    const std::string_view n(name);
    if (n.size() != 11) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i) {
      const char c = (n[i] >= 'A' && n[i] <= 'Z') ? static_cast<char>(n[i] - 'A' + 'a') : n[i];
      same = c == "retry-after"[i];
    }
    if (!same) continue;
    if (found) return std::nullopt;
    found = std::string_view(value);
  }
  return retry_after_seconds(found);
}

// Whether a request path is a pairing-relay path: a path that carries no
// scheme or authority and whose route (query and fragment dropped, trailing
// "/" removed) is "/v1/pairing" or lies below "/v1/pairing/". Pure.
bool is_pairing_path(std::string_view path);

}  // namespace elvarin::api
