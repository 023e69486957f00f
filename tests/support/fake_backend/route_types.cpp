// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/route_types.h"

#include <exception>

namespace elvarin::test_support::fake_backend {

// Builds the answers that routes return and decodes their JSON bodies. json_object_body() throws
// its 400 from problem_response() inside a RouteAnswer, so a handler can use the result without a
// check.
RouteResponse json_response(int status, const core::json::Value& body) {
  return RouteResponse{status, {{"Content-Type", "application/json"}}, body.dump()};
}

RouteResponse problem_response(int status, std::string_view code, std::string_view title, std::string_view detail) {
  core::json::Value document = core::json::Value::object();
  document["type"] = "about:blank";
  document["code"] = std::string(code);
  document["title"] = std::string(title);
  if (!detail.empty()) document["detail"] = std::string(detail);
  document["status"] = status;
  return RouteResponse{status, {{"Content-Type", "application/problem+json"}}, document.dump()};
}

RouteResponse empty_response(int status) { return RouteResponse{status, {}, {}}; }

core::json::Value json_object_body(const RouteRequest& request) {
  try {
    core::json::Value body = core::json::parse_strict(request.request.body, std::size_t{1} << 20);
    // Valid JSON that is not an object, such as [1], leaves the try block and meets the same 400
    // as a parse failure.
    if (body.is_object()) return body;
  } catch (const std::exception&) {
    // answered below
  }
  // Thrown outside the try block because RouteAnswer is itself a std::exception and would be
  // swallowed by the catch above.
  throw RouteAnswer(
      problem_response(400, "invalid_request", "Invalid request", "The request body must be a JSON object."));
}

}  // namespace elvarin::test_support::fake_backend
