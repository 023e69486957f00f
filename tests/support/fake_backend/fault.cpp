// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/fault.h"

#include <utility>

namespace elvarin::test_support::fake_backend {

// Builds the scripted faults: each factory starts from a default Fault and sets the kind along
// with the fields that kind reads, leaving the others at their defaults. problem() wraps its error
// document through respond(), so both end up as a replacement answer.
Fault Fault::problem(int status, std::string_view code, std::string_view title, std::string_view detail) {
  return respond(problem_response(status, code, title, detail));
}

Fault Fault::respond(RouteResponse response) {
  Fault fault;
  fault.kind = Kind::kReplace;
  fault.replacement = std::move(response);
  return fault;
}

// The kind stays kNone, so the route still runs and answers normally once the delay is over.
Fault Fault::delayed(std::chrono::milliseconds delay) {
  Fault fault;
  fault.delay = delay;
  return fault;
}

Fault Fault::stalled_body() {
  Fault fault;
  fault.kind = Kind::kStalledBody;
  return fault;
}

Fault Fault::oversized_body(std::uint64_t bytes, Framing framing) {
  Fault fault;
  fault.kind = Kind::kOversizedBody;
  fault.body_bytes = bytes;
  fault.framing = framing;
  return fault;
}

Fault Fault::malformed_body() {
  Fault fault;
  fault.kind = Kind::kMalformedBody;
  return fault;
}

Fault Fault::gzip() {
  Fault fault;
  fault.kind = Kind::kGzip;
  return fault;
}

Fault Fault::dropped_connection() {
  Fault fault;
  fault.kind = Kind::kDroppedConnection;
  return fault;
}

Fault Fault::dropped_after_route() {
  Fault fault;
  fault.kind = Kind::kDroppedAfterRoute;
  return fault;
}

// The value is text, so a header that is no number at all can be scripted. It is copied because
// the fault may outlive the caller's view.
Fault Fault::bad_content_length(std::string_view value) {
  Fault fault;
  fault.kind = Kind::kContentLength;
  fault.content_length = std::string(value);
  return fault;
}

}  // namespace elvarin::test_support::fake_backend
