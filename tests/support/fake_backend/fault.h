// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_backend/route_types.h"

namespace elvarin::test_support::fake_backend {

// How a scripted route misbehaves. Built with the factories; a delay can
// be added to any of them.
struct Fault {
  enum class Kind {
    kNone,               // answer normally (after the delay, if any)
    kReplace,            // send `replacement` instead of the route's answer
    kStalledBody,        // the route's head and half its body, then nothing until released or stopped
    kOversizedBody,      // `body_bytes` bytes of filler, streamed, under the route's status
    kMalformedBody,      // a truncated JSON text under the route's status
    kGzip,               // the route's answer gzip-compressed, Content-Encoding: gzip
    kDroppedConnection,  // the request is read, then the connection closed without an answer
    kDroppedAfterRoute,  // the route runs (its change is applied), then the connection closes unanswered
    kContentLength,      // the route's answer under "Content-Length: <content_length>", then closed
  };
  enum class Framing { kContentLength, kChunked };

  Kind kind = Kind::kNone;
  std::chrono::milliseconds delay{0};
  RouteResponse replacement;
  std::uint64_t body_bytes = 0;
  Framing framing = Framing::kContentLength;
  std::string content_length;

  // An error answer with a problem document.
  static Fault problem(int status, std::string_view code, std::string_view title = "Request failed",
                       std::string_view detail = {});
  // Any answer in place of the route's.
  static Fault respond(RouteResponse response);
  static Fault delayed(std::chrono::milliseconds delay);
  static Fault stalled_body();
  static Fault oversized_body(std::uint64_t bytes, Framing framing = Framing::kContentLength);
  static Fault malformed_body();
  static Fault gzip();
  static Fault dropped_connection();
  static Fault dropped_after_route();
  static Fault bad_content_length(std::string_view value);

  Fault with_delay(std::chrono::milliseconds by) const {
    Fault copy = *this;
    copy.delay = by;
    return copy;
  }
};

enum class Times { kOnce, kAlways };

}  // namespace elvarin::test_support::fake_backend
