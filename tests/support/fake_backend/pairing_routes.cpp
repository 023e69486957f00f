// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

RouteResponse pairing_session(const RouteRequest& request) {
  request.state.require_bearer(request);
  const auto session = request.state.pairing_session(request.param("id"));
  if (!session) return problem_response(404, "not_found", "Not found", "No such pairing session.");
  return json_response(200, *session);
}

}  // namespace

void add_pairing_routes(RouteTable& routes) { routes.add("GET", "/v1/pairing/sessions/{id}", pairing_session); }

}  // namespace elvarin::test_support::fake_backend
