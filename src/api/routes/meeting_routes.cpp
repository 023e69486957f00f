// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>

#include <utility>

#include "api/request_helpers.h"
#include "api/routes/content_routes.h"
#include "api/routes/upload_session.h"
#include "api/start_time.h"
#include "api/wire/field_decoders.h"

namespace elvarin::api {
namespace {

ContentRequest request_of(std::string method, std::string path, std::optional<std::uint64_t> boundary = std::nullopt) {
  ContentRequest request{std::move(method), std::move(path), {}};
  request.options.credential_boundary = boundary;
  return request;
}

}  // namespace

std::string meeting_path(std::string_view meeting_id) {
  return fmt::format("/v1/meetings/{}", path_segment(meeting_id, "meeting_id"));
}

core::json::Value ContentRoutes::send_json(ContentRequest request) { return json_answer(context_.send(request)); }

RemoteMeeting ContentRoutes::create_meeting(const NewMeeting& meeting, std::optional<std::uint64_t> boundary) {
  ContentRequest request = request_of("POST", "/v1/meetings", boundary);
  core::json::Value body = core::json::Value::object();
  body["id"] = meeting.id;
  body["started_at"] = normalize_timestamp(meeting.started_at);
  body["source"] = meeting.source;
  body["title"] = meeting.title ? core::json::Value(*meeting.title) : core::json::Value();
  body["participant_notification_confirmed"] = meeting.participant_notification_confirmed;
  if (meeting.capture_started) body["capture_started"] = *meeting.capture_started;
  request.options.json = std::move(body);
  return RemoteMeeting::from_dict(send_json(std::move(request)));
}

RemoteMeeting ContentRoutes::meeting(std::string_view meeting_id) {
  return RemoteMeeting::from_dict(send_json(request_of("GET", meeting_path(meeting_id))));
}

core::json::Value ContentRoutes::raw_meeting(std::string_view meeting_id, std::uint64_t boundary) {
  return send_json(request_of("GET", meeting_path(meeting_id), boundary));
}

RemoteMeeting ContentRoutes::update_meeting(std::string_view meeting_id, const MeetingPatch& patch,
                                            std::optional<std::uint64_t> boundary) {
  ContentRequest request = request_of("PATCH", meeting_path(meeting_id), boundary);
  core::json::Value body = core::json::Value::object();
  put_field(body, "title", patch.title);
  put_field(body, "speaker_renames", patch.speaker_renames);
  put_field(body, "flagged", patch.flagged);
  put_field(body, "folder_id", patch.folder_id);
  if (patch.ended_at.is_null()) body["ended_at"] = nullptr;
  if (patch.ended_at.has_value()) body["ended_at"] = normalize_timestamp(patch.ended_at.value());
  request.options.json = std::move(body);
  return RemoteMeeting::from_dict(send_json(std::move(request)));
}

std::vector<RemoteMeeting> ContentRoutes::meetings() {
  const core::json::Value answer = send_json(request_of("GET", "/v1/meetings"));
  const core::json::Value& list = wire::required_list(&answer, "meetings");
  std::vector<RemoteMeeting> out;
  out.reserve(list.size());
  for (const auto& entry : list) out.push_back(RemoteMeeting::from_dict(entry));
  return out;
}

void ContentRoutes::move_meeting_to_trash(std::string_view meeting_id) {
  context_.send(request_of("DELETE", meeting_path(meeting_id)));
}

RemoteMeeting ContentRoutes::restore_meeting(std::string_view meeting_id) {
  return RemoteMeeting::from_dict(send_json(request_of("POST", meeting_path(meeting_id) + "/restore")));
}

void ContentRoutes::delete_meeting_permanently(std::string_view meeting_id) {
  context_.send(request_of("DELETE", meeting_path(meeting_id) + "/permanent"));
}

void ContentRoutes::delete_all_meetings() { context_.send(request_of("DELETE", "/v1/meetings")); }

double ContentRoutes::upload_audio(std::string_view meeting_id, std::string_view payload, std::string_view content_type,
                                   int attempts) {
  if (payload.empty()) throw core::ValueError(std::string(kEmptyAudioPayload));
  return upload_audio_reader(meeting_id, static_cast<std::int64_t>(payload.size()), payload_reader(payload),
                             content_type, attempts);
}

double ContentRoutes::upload_audio_reader(std::string_view meeting_id, std::int64_t size_bytes, ReadChunk read_chunk,
                                          std::string_view content_type, int attempts) {
  AudioUpload upload(std::string(meeting_id), size_bytes, std::move(read_chunk), std::string(content_type), attempts);
  return upload.run(context_);
}

}  // namespace elvarin::api
