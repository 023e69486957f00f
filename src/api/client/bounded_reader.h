// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "api/client/client_types.h"
#include "api_errors/api_error.h"
#include "net_port/http_transport.h"

namespace elvarin::api {

inline constexpr std::string_view kUnsupportedEncoding = "The service returned an unsupported response encoding.";
inline constexpr std::string_view kDeclaredTooLarge = "The service response was too large or malformed.";
inline constexpr std::string_view kGrewTooLarge = "The service response was too large to process safely.";

// ElvarinAPIError "unsupported_content_encoding", 502.
ElvarinAPIError unsupported_encoding_error();
// ElvarinAPIError "response_too_large", 502, with one of the two texts above.
ElvarinAPIError response_too_large_error(std::string_view detail);

// Reads one answer under a byte ceiling, bounding it before it is held:
// - a Content-Encoding other than empty or "identity" (trimmed, any letter
//   case) fails with unsupported_encoding_error();
// - the ceiling is `body_ceiling` for 2xx and the smaller of it and the
//   global cap otherwise, so an error body never exceeds 32 MiB;
// - a declared Content-Length over the ceiling fails before any body byte;
// - the running total is checked after every piece: exactly the ceiling is
//   admitted, one byte more fails.
// A 2xx body goes to the sink when there is one (nothing retained);
// everything else is appended to one buffer, reserved to the declared
// length, so it is never reallocated while it grows.
//
// Thread: the sending thread only.
class BoundedReader final : public net::ResponseHandler {
 public:
  BoundedReader(std::size_t body_ceiling, const ResponseSink* sink);

  net::BodyDecision on_head(const net::ResponseHead& head) override;
  net::BodyDecision on_body(std::string_view chunk) override;

  bool head_arrived() const noexcept { return head_arrived_; }
  // The ceiling of this answer's body (known once the head has arrived).
  std::size_t ceiling() const noexcept { return ceiling_; }
  // The answer; call once, after the exchange.
  Response take(bool bounded);

 private:
  std::size_t body_ceiling_;
  const ResponseSink* sink_;
  bool head_arrived_ = false;
  bool to_sink_ = false;
  std::size_t ceiling_ = 0;
  std::size_t total_ = 0;
  Response response_;
};

}  // namespace elvarin::api
