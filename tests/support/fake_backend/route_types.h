// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "support/fake_backend/recorded_request.h"

namespace elvarin::test_support::fake_backend {

class BackendState;

// An answer a route makes. The server adds Content-Length itself.
struct RouteResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What a route handler is given: the request, the values of the
// {placeholders} of its pattern, and the backend's state.
struct RouteRequest {
  const RecordedRequest& request;
  std::map<std::string, std::string> params;
  BackendState& state;

  const std::string& param(const std::string& name) const { return params.at(name); }
};

using RouteHandler = std::function<RouteResponse(const RouteRequest& request)>;

// A JSON answer.
RouteResponse json_response(int status, const core::json::Value& body);
// An RFC 9457 problem document answer (application/problem+json) with
// members code, title, detail and status.
RouteResponse problem_response(int status, std::string_view code, std::string_view title, std::string_view detail = {});
// An empty answer (204 and the like).
RouteResponse empty_response(int status);

// Thrown by a handler (or a helper it calls) to answer at once; the
// dispatcher sends the response it carries.
class RouteAnswer : public std::runtime_error {
 public:
  explicit RouteAnswer(RouteResponse response)
      : std::runtime_error("route answered early"), response_(std::move(response)) {}
  const RouteResponse& response() const noexcept { return response_; }

 private:
  RouteResponse response_;
};

// Decodes the request body as a JSON object or answers 400 "invalid_request".
core::json::Value json_object_body(const RouteRequest& request);

}  // namespace elvarin::test_support::fake_backend
