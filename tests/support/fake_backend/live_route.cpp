// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/live_route.h"

#include "core/json/json.h"

namespace elvarin::test_support::live_route {

// Reads and writes the text of the live route: meeting_of() cuts the meeting id out of a request
// target, while problem() and caption() build JSON objects and return them serialized. The
// functions share no state and can be called in any order.
std::optional<std::string> meeting_of(std::string_view target) {
  constexpr std::string_view kPrefix = "/v1/meetings/";
  constexpr std::string_view kSuffix = "/stream";
  const std::string_view path = target.substr(0, target.find('?'));
  // The size test comes first so that the prefix and suffix cannot overlap and the id is never
  // empty: "/v1/meetings//stream" is exactly 13 + 7 characters and is rejected.
  if (path.size() <= kPrefix.size() + kSuffix.size() || path.substr(0, kPrefix.size()) != kPrefix ||
      path.substr(path.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  const std::string_view id = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  // Only a literal slash is refused. The id is not decoded here, so "%2F" passes through for the
  // caller to decode.
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(id);
}

std::string problem(std::string_view code, int status, std::string_view detail) {
  core::json::Value document = core::json::Value::object();
  document["code"] = std::string(code);
  document["title"] = "Request refused";
  document["status"] = status;
  if (!detail.empty()) document["detail"] = std::string(detail);
  return document.dump();
}

std::string caption(std::string_view type, std::string_view turn_id, std::string_view text, double start, double end) {
  core::json::Value segment = core::json::Value::object();
  segment["speaker"] = "Remote";
  segment["start"] = start;
  segment["end"] = end;
  segment["text"] = std::string(text);
  core::json::Value event = core::json::Value::object();
  event["type"] = std::string(type);
  event["turn_id"] = std::string(turn_id);
  event["segments"] = core::json::Value::array({segment});
  return event.dump();
}

}  // namespace elvarin::test_support::live_route
