// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <algorithm>
#include <utility>

#include "api/answer_validators.h"
#include "api/routes/content_keys.h"
#include "api/routes/content_routes.h"
#include "api/routes/upload_retry.h"

namespace elvarin::api {
namespace {

bool is_lowercase_sha256(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

JobHandle ContentRoutes::transcribe(std::string_view meeting_id, const TranscribeOptions& options) {
  if (options.recover_empty_final != options.recovery_audio_sha256.has_value()) {
    throw core::ValueError(std::string(kRepairArgumentsTogether));
  }
  if (options.recovery_audio_sha256 && !is_lowercase_sha256(*options.recovery_audio_sha256)) {
    throw core::ValueError(std::string(kRepairDigestMalformed));
  }
  ContentRequest request{"POST", meeting_path(meeting_id) + "/transcribe", {}};
  core::json::Value body = core::json::Value::object();
  body["vocabulary"] = options.vocabulary;
  body["language"] = options.language ? core::json::Value(*options.language) : core::json::Value();
  if (options.recover_empty_final) {
    // Only the repair pass may replace a final transcript.
    body["recover_empty_final"] = true;
    body["recovery_audio_sha256"] = *options.recovery_audio_sha256;
  }
  const std::string key = options.idempotency_key.value_or(body_bound_key("transcribe-v1", meeting_id, body));
  request.options.headers = idempotency_headers(key);
  request.options.json = std::move(body);
  return JobHandle::from_dict(json_answer(request_with_retry(context_, request, DEFAULT_CHUNK_ATTEMPTS)));
}

RemoteTranscript ContentRoutes::transcript(std::string_view meeting_id) {
  const core::json::Value answer = send_json({"GET", meeting_path(meeting_id) + "/transcript", {}});
  return RemoteTranscript::from_dict(plaintext_read_body(answer));
}

RemoteTranscript ContentRoutes::correct_transcript(std::string_view meeting_id,
                                                   const std::vector<TranscriptCorrection>& corrections,
                                                   std::optional<std::uint64_t> boundary) {
  ContentRequest request{"PATCH", meeting_path(meeting_id) + "/transcript", {}};
  core::json::Value list = core::json::Value::array();
  for (const auto& correction : corrections) {
    core::json::Value entry = core::json::Value::object();
    entry["segment_indices"] = correction.segment_indices;
    entry["text"] = correction.text;
    list.push_back(std::move(entry));
  }
  core::json::Value body = core::json::Value::object();
  body["corrections"] = std::move(list);
  request.options.json = std::move(body);
  request.options.credential_boundary = boundary;
  return RemoteTranscript::from_dict(send_json(std::move(request)));
}

JobHandle ContentRoutes::generate_notes(std::string_view meeting_id, const NotesOptions& options) {
  ContentRequest request{"POST", meeting_path(meeting_id) + "/notes", {}};
  core::json::Value body = core::json::Value::object();
  if (options.style_id) body["style_id"] = *options.style_id;
  if (options.style_instructions) body["style_instructions"] = *options.style_instructions;
  if (options.model) body["model"] = *options.model;
  request.options.json = std::move(body);
  request.options.headers = idempotency_headers(std::nullopt);
  return JobHandle::from_dict(send_json(std::move(request)));
}

NotesEnvelope ContentRoutes::notes(std::string_view meeting_id) {
  const core::json::Value answer = send_json({"GET", meeting_path(meeting_id) + "/notes", {}});
  return NotesEnvelope::from_dict(plaintext_read_body(answer));
}

}  // namespace elvarin::api
