// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/routes.h"
#include "support/fake_backend/sealed_content_routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

// Answers the requests that list, read, trash, restore and delete an account's meetings. Each
// handler gets the account id from the bearer token before it touches a store, and every store
// call is made with that id. Trashing and restoring share one helper that rewrites the deletion
// time, whereas permanent deletion removes the meeting and then its content.
// add_meeting_library_routes() binds the handlers to their paths.
RouteResponse no_such_meeting() { return problem_response(404, "not_found", "Not found", "No such meeting."); }

RouteResponse list_meetings(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  core::json::Value list = core::json::Value::array();
  for (auto& meeting : request.state.meetings().list(account_id)) list.push_back(std::move(meeting));
  return json_response(200, list);
}

// Each read is a poll: running jobs of the meeting count down first.
RouteResponse get_meeting(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const std::string& id = request.param("id");
  // Checked before polling, so a read of an unknown id answers 404 without advancing any job.
  if (!request.state.meetings().find(account_id, id)) return no_such_meeting();
  const core::json::Value status = request.state.content().poll(account_id, id);
  if (!status.empty()) request.state.meetings().update(account_id, id, status);
  seal_finished_content(request.state, account_id, id);
  // The meeting is looked up again rather than kept from the first check, so the answer carries
  // the status members just written.
  return json_response(200,
                       with_sealed_metadata(request.state, account_id, *request.state.meetings().find(account_id, id)));
}

// Shared by trash and restore: a timestamp marks the meeting as trashed, and null clears the mark.
// The status also picks the form of the answer, since 204 has no body and 200 returns the updated
// meeting.
RouteResponse set_deleted_at(const RouteRequest& request, const core::json::Value& deleted_at, int status) {
  const std::string account_id = request.state.require_bearer(request);
  core::json::Value members{{"deleted_at", deleted_at}, {"updated_at", service_now()}};
  // The update doubles as the existence check: an empty result means there is no such meeting.
  const auto updated = request.state.meetings().update(account_id, request.param("id"), members);
  if (!updated) return no_such_meeting();
  return status == 204 ? empty_response(204) : json_response(200, *updated);
}

RouteResponse trash_meeting(const RouteRequest& request) { return set_deleted_at(request, service_now(), 204); }

RouteResponse restore_meeting(const RouteRequest& request) { return set_deleted_at(request, nullptr, 200); }

RouteResponse delete_permanently(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const std::string& id = request.param("id");
  // Erasing comes first because its result tells whether the meeting existed; content is forgotten
  // only for a meeting that was really removed.
  if (!request.state.meetings().erase(account_id, id)) return no_such_meeting();
  request.state.content().forget_meeting(account_id, id);
  return empty_response(204);
}

RouteResponse delete_all(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  // erase_all() hands back the ids it removed, which are needed to drop the matching content. An
  // account with no meetings still gets 204.
  for (const auto& id : request.state.meetings().erase_all(account_id)) {
    request.state.content().forget_meeting(account_id, id);
  }
  return empty_response(204);
}

}  // namespace

// DELETE on a single meeting only trashes it; erasing one takes the "/permanent" path. DELETE on
// the collection erases at once, with no trash step.
void add_meeting_library_routes(RouteTable& routes) {
  routes.add("GET", "/v1/meetings", list_meetings);
  routes.add("DELETE", "/v1/meetings", delete_all);
  routes.add("GET", "/v1/meetings/{id}", get_meeting);
  routes.add("DELETE", "/v1/meetings/{id}", trash_meeting);
  routes.add("POST", "/v1/meetings/{id}/restore", restore_meeting);
  routes.add("DELETE", "/v1/meetings/{id}/permanent", delete_permanently);
}

}  // namespace elvarin::test_support::fake_backend
