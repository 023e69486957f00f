// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

// Answers requests to start transcription or notes jobs for a meeting, and to read or correct what
// is stored for it. The two job handlers check the body first and then share one start routine,
// which checks the meeting and the idempotency key; the other handlers check the meeting before
// anything else. Job starts also move the meeting's status member, while reads and corrections
// leave the meeting record alone. Input that breaks a rule is answered 400 through this helper.
RouteResponse invalid(std::string_view detail) {
  return problem_response(400, "invalid_request", "Invalid request", detail);
}

// Throws the 404 instead of returning it, so a caller that gets past this line holds the account
// id of a meeting that was found. The bearer check comes first because the lookup needs the
// account as well as the meeting id.
std::string meeting_of(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  if (!request.state.meetings().find(account_id, request.param("id"))) {
    throw RouteAnswer(problem_response(404, "not_found", "Not found", "No such meeting."));
  }
  return account_id;
}

// A replayed key answers the first job instead of starting a second
// billable one.
RouteResponse start_job(const RouteRequest& request, const std::string& kind, const core::json::Value& body,
                        const char* status_member, const char* status) {
  const std::string account_id = meeting_of(request);
  const std::string key = request.request.header("Idempotency-Key");
  if (key.empty()) return invalid("Idempotency-Key is required.");
  // The count is compared before and after the call to tell a new job from a replayed key, since
  // both give back a job.
  const std::size_t before = request.state.content().jobs_started();
  const core::json::Value job = request.state.content().start_job(account_id, request.param("id"), kind, key, body);
  // Only a new job touches the meeting. Without this test, a replay arriving after the job had
  // ended would set the status back to its starting value.
  if (request.state.content().jobs_started() != before) {
    request.state.meetings().update(account_id, request.param("id"), core::json::Value{{status_member, status}});
  }
  return json_response(202, job);
}

RouteResponse transcribe(const RouteRequest& request) {
  const core::json::Value body = json_object_body(request);
  const auto vocabulary = body.find("vocabulary");
  const auto language = body.find("language");
  // Both members must be present, but an empty vocabulary array and a null language pass.
  if (vocabulary == body.end() || !vocabulary->is_array() || language == body.end() ||
      !(language->is_string() || language->is_null())) {
    return invalid("vocabulary and language are required.");
  }
  // The two members come together or not at all; one without the other is refused. Only their
  // presence is tested here.
  if (body.contains("recover_empty_final") != body.contains("recovery_audio_sha256")) {
    return invalid("A repair needs both of its members.");
  }
  return start_job(request, "transcribe", body, "transcript_status", "pending");
}

RouteResponse transcript(const RouteRequest& request) {
  const std::string account_id = meeting_of(request);
  const auto stored = request.state.content().transcript(account_id, request.param("id"));
  // A meeting without a transcript still answers 200, with an empty pending one, whereas missing
  // notes answer 404.
  if (!stored)
    return json_response(200, core::json::Value{{"segments", core::json::Value::array()}, {"status", "pending"}});
  return json_response(200, *stored);
}

RouteResponse correct_transcript(const RouteRequest& request) {
  const std::string account_id = meeting_of(request);
  const core::json::Value body = json_object_body(request);
  const auto corrections = body.find("corrections");
  if (corrections == body.end() || !corrections->is_array()) return invalid("corrections must be a list.");
  auto stored = request.state.content().transcript(account_id, request.param("id"));
  if (!stored) return invalid("The meeting has no transcript yet.");
  // Corrections are applied to this list in order, so a later one sees and may overwrite the text
  // of an earlier one.
  core::json::Value& segments = (*stored)["segments"];
  for (const auto& correction : *corrections) {
    const auto& indices = correction.at("segment_indices");
    for (std::size_t i = 0; i < indices.size(); ++i) {
      const auto index = indices[i].get<std::size_t>();
      // Valid indices run from 0 to size - 1. Returning here skips the put_transcript call below,
      // even when earlier corrections were already applied to the list.
      if (index >= segments.size()) return invalid("segment_indices are out of range.");
      // The first listed segment takes the whole text and the others are emptied: indices [2, 3]
      // with "hi" leave "hi" in 2 and "" in 3. The number of segments stays the same, so later
      // indices keep their meaning.
      segments[index]["text"] = i == 0 ? correction.at("text") : core::json::Value("");
    }
  }
  request.state.content().put_transcript(account_id, request.param("id"), *stored);
  return json_response(200, *stored);
}

RouteResponse generate_notes(const RouteRequest& request) {
  const core::json::Value body = json_object_body(request);
  // All three options may be left out, so an empty object passes; any other name, or a value that
  // is not a string, refuses the whole request.
  for (const auto& [name, value] : body.items()) {
    if ((name != "style_id" && name != "style_instructions" && name != "model") || !value.is_string()) {
      return invalid("Unknown notes option.");
    }
  }
  return start_job(request, "notes", body, "notes_status", "generating");
}

RouteResponse notes(const RouteRequest& request) {
  const std::string account_id = meeting_of(request);
  const auto stored = request.state.content().notes(account_id, request.param("id"));
  if (!stored) return problem_response(404, "not_found", "Not found", "No notes have been generated yet.");
  return json_response(200, *stored);
}

}  // namespace

// Transcript and notes paths are each registered under two methods, so the method decides between
// reading and changing.
void add_transcription_routes(RouteTable& routes) {
  routes.add("POST", "/v1/meetings/{id}/transcribe", transcribe);
  routes.add("GET", "/v1/meetings/{id}/transcript", transcript);
  routes.add("PATCH", "/v1/meetings/{id}/transcript", correct_transcript);
  routes.add("POST", "/v1/meetings/{id}/notes", generate_notes);
  routes.add("GET", "/v1/meetings/{id}/notes", notes);
}

}  // namespace elvarin::test_support::fake_backend
