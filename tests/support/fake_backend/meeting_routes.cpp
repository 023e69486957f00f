// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

// Answers the create and change requests for meetings, with the data kept in the backend state's
// MeetingStore. Each handler first takes the account id from the bearer check, then validates the
// JSON body, and touches the store only once the body has passed. Meetings are keyed by account
// and id, so a repeated create returns the stored meeting instead of making a second one. Bad
// bodies are answered as 400 problems that name the offending field.
RouteResponse invalid(std::string_view detail) {
  return problem_response(400, "invalid_request", "Invalid request", detail);
}

// A missing key fails here: the client has to send an explicit null to say "no value". That is
// what lets create_meeting read the key with at() afterwards.
bool string_or_null(const core::json::Value& body, const char* key) {
  const auto found = body.find(key);
  return found != body.end() && (found->is_string() || found->is_null());
}

RouteResponse create_meeting(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = json_object_body(request);
  for (const char* key : {"id", "started_at", "source"}) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
      return invalid(fmt::format("{} must be a non-empty string.", key));
    }
  }
  if (!string_or_null(body, "title")) return invalid("title must be a string or null.");
  const auto confirmed = body.find("participant_notification_confirmed");
  if (confirmed == body.end() || !confirmed->is_boolean()) {
    return invalid("participant_notification_confirmed must be a boolean.");
  }
  const std::string id = body.at("id").get<std::string>();
  // A repeated POST of a known id gets 200 and the meeting as stored; the other fields of the new
  // body are ignored.
  if (auto existing = request.state.meetings().find(account_id, id)) return json_response(200, *existing);

  const std::string now = service_now();
  core::json::Value meeting = core::json::Value::object();
  meeting["id"] = id;
  meeting["title"] = body.at("title");
  meeting["started_at"] = body.at("started_at");
  meeting["ended_at"] = nullptr;
  meeting["source"] = body.at("source");
  meeting["transcript_status"] = "pending";
  meeting["notes_status"] = "none";
  meeting["speaker_renames"] = core::json::Value::object();
  meeting["folder_id"] = nullptr;
  meeting["flagged"] = false;
  meeting["deleted_at"] = nullptr;
  meeting["created_at"] = now;
  meeting["updated_at"] = now;
  // find and insert lock the store separately, so a parallel POST may have stored the id in
  // between. insert then returns false and the winner's meeting is answered with 200.
  if (!request.state.meetings().insert(account_id, meeting)) {
    return json_response(200, *request.state.meetings().find(account_id, id));
  }
  return json_response(201, meeting);
}

bool valid_renames(const core::json::Value& value) {
  if (!value.is_object()) return false;
  for (const auto& entry : value.items()) {
    if (!entry.value().is_string()) return false;
  }
  return true;
}

RouteResponse update_meeting(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = json_object_body(request);
  for (const auto& [key, value] : body.items()) {
    // Unlisted keys end in false, so a client can't overwrite id, created_at or the status fields.
    // The loop checks the whole body before the store is called, so one bad field leaves the
    // meeting unchanged.
    const bool ok = (key == "title" || key == "folder_id" || key == "ended_at") ? (value.is_string() || value.is_null())
                    : key == "flagged"                                          ? value.is_boolean()
                    : key == "speaker_renames"                                  ? valid_renames(value)
                                                                                : false;
    if (!ok) return invalid(fmt::format("{} is not a field that can be changed this way.", key));
  }
  core::json::Value members = body;
  // Set after validation, since updated_at sent by the client is refused above. An empty body
  // therefore still refreshes the time.
  members["updated_at"] = service_now();
  const auto updated = request.state.meetings().update(account_id, request.param("id"), members);
  if (!updated) return problem_response(404, "not_found", "Not found", "No such meeting.");
  return json_response(200, *updated);
}

}  // namespace

std::string service_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The offset can be fixed text because gmtime_r yields UTC; a result looks like
  // 2024-05-01T09:30:00+00:00.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", utc);
}

void add_meeting_routes(RouteTable& routes) {
  routes.add("POST", "/v1/meetings", create_meeting);
  routes.add("PATCH", "/v1/meetings/{id}", update_meeting);
}

}  // namespace elvarin::test_support::fake_backend
