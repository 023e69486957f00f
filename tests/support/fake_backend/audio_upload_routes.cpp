// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <charconv>

#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

// Takes a meeting's audio in three steps: open an upload, put its chunks by index, then complete
// it with a digest. The id answered by the first step names the upload in the paths of the other
// two. Handlers check the bearer token before the input, then leave the bookkeeping to the
// ContentStore and turn its result into a status. This size is told to the client when it opens an
// upload; the handlers do not compare chunks with it.
constexpr std::uint64_t kChunkSize = 8'388'608;

RouteResponse invalid(std::string_view detail) {
  return problem_response(400, "invalid_request", "Invalid request", detail);
}

RouteResponse not_found(std::string_view detail) { return problem_response(404, "not_found", "Not found", detail); }

// Throws the 404 as a RouteAnswer instead of returning it, so a handler can call this as a plain
// statement and go on knowing that the meeting exists.
void require_meeting(const RouteRequest& request, const std::string& account_id) {
  if (!request.state.meetings().find(account_id, request.param("id"))) throw RouteAnswer(not_found("No such meeting."));
}

RouteResponse create_upload(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  require_meeting(request, account_id);
  const core::json::Value body = json_object_body(request);
  const auto type = body.find("content_type");
  const auto size = body.find("size_bytes");
  // The type tests come first so that get() runs on an unsigned number only. A negative or
  // fractional size fails is_number_unsigned(), and zero is turned away by the last test.
  if (type == body.end() || !type->is_string() || size == body.end() || !size->is_number_unsigned() ||
      size->get<std::uint64_t>() == 0) {
    return invalid("content_type and a positive size_bytes are required.");
  }
  const std::string key = request.request.header("Idempotency-Key");
  if (key.empty()) return invalid("Idempotency-Key is required.");
  const auto opened = request.state.content().open_upload(account_id, request.param("id"), key,
                                                          type->get<std::string>(), size->get<std::uint64_t>());
  // A replayed key answers 200 with the upload id the store gives back; a newly opened upload
  // answers 201.
  return json_response(opened.replayed ? 200 : 201,
                       core::json::Value{{"upload_id", opened.upload_id}, {"chunk_size", kChunkSize}});
}

RouteResponse put_chunk(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const std::string& index_text = request.param("index");
  std::uint64_t index = 0;
  const auto [end, error] = std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
  // from_chars stops at the first character that is no digit, so the end must be checked too:
  // "12x" parses as 12 but is refused. An empty, negative or too large index sets the error.
  if (error != std::errc() || end != index_text.data() + index_text.size()) return invalid("Bad chunk index.");
  switch (request.state.content().put_chunk(account_id, request.param("id"), request.param("upload_id"), index,
                                            request.request.body)) {
    case ContentStore::ChunkResult::kStored:
      return empty_response(204);
    case ContentStore::ChunkResult::kOutOfRange:
      return invalid("The chunk does not fit the upload.");
    // A chunk sent after completion gets the same 404 as one for an unknown upload.
    case ContentStore::ChunkResult::kCompleted:
    case ContentStore::ChunkResult::kNoSession:
      break;
  }
  return not_found("No such upload.");
}

RouteResponse complete_upload(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = json_object_body(request);
  const auto digest = body.find("sha256");
  if (digest == body.end() || !digest->is_string()) return invalid("sha256 is required.");
  const auto completion = request.state.content().complete_upload(
      account_id, request.param("id"), request.param("upload_id"), digest->get<std::string>());
  // Tested before the duration, so a missing upload answers 404 and the 400 below is left for
  // uploads the store found but refused.
  if (completion.no_session) return not_found("No such upload.");
  if (!completion.duration) return invalid(completion.refusal);
  return json_response(200, core::json::Value{{"duration", *completion.duration}});
}

}  // namespace

void add_audio_upload_routes(RouteTable& routes) {
  routes.add("POST", "/v1/meetings/{id}/audio", create_upload);
  routes.add("PUT", "/v1/meetings/{id}/audio/{upload_id}/{index}", put_chunk);
  routes.add("POST", "/v1/meetings/{id}/audio/{upload_id}/complete", complete_upload);
}

}  // namespace elvarin::test_support::fake_backend
