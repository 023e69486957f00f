// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <string>
#include <string_view>

#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

// The value of one query member, or nothing.
std::optional<std::string> query_member(const RouteRequest& request, std::string_view name) {
  // The query is used as sent, with no percent-decoding of names or values. This copy must outlive
  // the loop, since pair is a view into it.
  const std::string query = request.request.query();
  std::size_t start = 0;
  // With "a=1&code_digest=xy" the first pass reads [0, 3) and the second starts at 4, finds no
  // further '&' and ends at 18. An end at the query's size sets start one past it, which stops the
  // loop.
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view pair(query.data() + start, end - start);
    const auto equals = pair.find('=');
    // The first match wins. A bare name without '=' compares as a whole and yields an empty
    // string, which callers can tell from a missing member.
    if (pair.substr(0, equals) == name) return std::string(equals == pair.npos ? "" : pair.substr(equals + 1));
    start = end + 1;
  }
  return std::nullopt;
}

RouteResponse create_session(const RouteRequest& request) {
  // The bearer check comes before the body is decoded, so a request failing both is answered for
  // its credentials.
  const auto account = request.state.require_bearer(request);
  return request.state.pairing_relay().create(account, json_object_body(request));
}

// By code digest (the approving device's discovery), else the pending list.
RouteResponse find_sessions(const RouteRequest& request) {
  const auto account = request.state.require_bearer(request);
  // Presence decides, not content: "?code_digest=" still goes to discover(), with an empty digest.
  if (const auto digest = query_member(request, "code_digest"))
    return request.state.pairing_relay().discover(account, *digest);
  return request.state.pairing_relay().list(account);
}

RouteResponse pairing_session(const RouteRequest& request) {
  const auto account = request.state.require_bearer(request);
  // A session put in place as a whole document is answered as it stands.
  if (const auto session = request.state.pairing_session(request.param("id"))) return json_response(200, *session);
  return request.state.pairing_relay().poll(account, request.param("id"));
}

RouteHandler slot_route(std::string slot) {
  // The slot name is captured by value because the handler lives on in the route table after this
  // call returns.
  return [slot](const RouteRequest& request) {
    const auto account = request.state.require_bearer(request);
    return request.state.pairing_relay().post_slot(account, request.param("id"), slot, json_object_body(request));
  };
}

RouteResponse post_transfer(const RouteRequest& request) {
  const auto account = request.state.require_bearer(request);
  // header() gives an empty string when no Idempotency-Key was sent, so the relay receives "" in
  // that case.
  return request.state.pairing_relay().transfer(account, request.param("id"), json_object_body(request),
                                                request.request.header("Idempotency-Key"));
}

RouteResponse post_ack(const RouteRequest& request) {
  const auto account = request.state.require_bearer(request);
  return request.state.pairing_relay().ack(account, request.param("id"), json_object_body(request));
}

RouteResponse stop_session(const RouteRequest& request) {
  const auto account = request.state.require_bearer(request);
  return request.state.pairing_relay().stop(account, request.param("id"));
}

}  // namespace

void add_pairing_routes(RouteTable& routes) {
  routes.add("POST", "/v1/pairing/sessions", create_session);
  routes.add("GET", "/v1/pairing/sessions", find_sessions);
  routes.add("GET", "/v1/pairing/sessions/{id}", pairing_session);
  routes.add("DELETE", "/v1/pairing/sessions/{id}", stop_session);
  routes.add("POST", "/v1/pairing/sessions/{id}/approver-params", slot_route("approver_params"));
  // The path segment "open" and the slot name "opening" differ; the relay is given the slot name.
  routes.add("POST", "/v1/pairing/sessions/{id}/open", slot_route("opening"));
  routes.add("POST", "/v1/pairing/sessions/{id}/transfer", post_transfer);
  routes.add("POST", "/v1/pairing/sessions/{id}/ack", post_ack);
}

}  // namespace elvarin::test_support::fake_backend
