// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/upload_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "api/answer_validators.h"
#include "api/request_helpers.h"
#include "api/routes/content_keys.h"
#include "api/routes/upload_retry.h"
#include "api_errors/problem_errors.h"
#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

// The received value as the service's own tooling prints it.
std::string printed_value(const core::json::Value& value) {
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  if (value.is_string()) return fmt::format("'{}'", value.get_ref<const std::string&>());
  return core::json::dump(value, core::json::python_default());
}

bool chunk_size_in_range(const core::json::Value& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n >= 1 && n <= DEFAULT_CHUNK_SIZE;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= 1 && n <= static_cast<std::int64_t>(DEFAULT_CHUNK_SIZE);
  }
  return false;
}

// A string moved from keeps a short text in its inline storage; this wipes
// whatever storage it still has.
void wipe_moved_from(std::string& text) noexcept {
  text.resize(text.capacity());
  security::zero_buffer(text);
  text.clear();
}

// Hands the buffer's bytes to the request without a copy and takes them back
// (to be zeroed) however the send ends.
class LentChunk {
 public:
  LentChunk(AudioBuffer buffer, ContentRequest& request) : buffer_(std::move(buffer)), request_(request) {
    request_.options.content = std::move(*buffer_);
  }
  LentChunk(const LentChunk&) = delete;
  LentChunk& operator=(const LentChunk&) = delete;
  ~LentChunk() {
    if (std::optional<std::string>& lent = request_.options.content) {
      *buffer_ = std::move(*lent);
      wipe_moved_from(*lent);
    }
    request_.options.content.reset();
    scrub(buffer_);
  }

 private:
  AudioBuffer buffer_;
  ContentRequest& request_;
};

}  // namespace

double upload_duration(const core::json::Value& answer) {
  if (!answer.is_object()) throw core::ValueError("Server returned an invalid duration.");
  const auto found = answer.find("duration");
  if (found == answer.end()) return 0.0;
  return nonnegative_response_number(*found, "duration");
}

UploadSessionAnswer UploadSessionAnswer::from_dict(const core::json::Value& answer) {
  if (!answer.is_object()) throw core::ValueError(std::string(kInvalidUploadIdentifier));
  const auto id = answer.find("upload_id");
  if (id == answer.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    throw core::ValueError(std::string(kInvalidUploadIdentifier));
  }
  UploadSessionAnswer out;
  out.upload_id = id->get<std::string>();
  const auto size = answer.find("chunk_size");
  if (size != answer.end()) {
    if (!chunk_size_in_range(*size)) {
      throw core::ValueError(fmt::format("{}{}", kChunkSizeOutOfRange, printed_value(*size)));
    }
    out.chunk_size = static_cast<std::size_t>(size->get<std::int64_t>());
  }
  return out;
}

AudioUpload::AudioUpload(std::string meeting_id, std::int64_t size_bytes, ReadChunk read_chunk,
                         std::string content_type, int attempts)
    : size_(size_bytes > 0 ? static_cast<std::uint64_t>(size_bytes) : 0),
      read_chunk_(std::move(read_chunk)),
      content_type_(std::move(content_type)),
      attempts_(attempts) {
  if (size_bytes <= 0) throw core::ValueError(std::string(kEmptyAudioPayload));
  meeting_segment_ = path_segment(meeting_id, "meeting_id");
}

std::string AudioUpload::upload_path() const {
  return fmt::format("/v1/meetings/{}/audio/{}", meeting_segment_, path_segment(*upload_id_, "upload_id"));
}

ContentRequest AudioUpload::complete_request() const {
  ContentRequest request{"POST", upload_path() + "/complete", {}};
  core::json::Value body = core::json::Value::object();
  body["sha256"] = *digest_;
  request.options.json = std::move(body);
  return request;
}

void AudioUpload::open_session(const RouteContext& context) {
  ContentRequest request{"POST", fmt::format("/v1/meetings/{}/audio", meeting_segment_), {}};
  core::json::Value body = core::json::Value::object();
  body["content_type"] = content_type_;
  body["size_bytes"] = size_;
  request.options.json = std::move(body);
  request.options.headers = idempotency_headers(upload_key_);
  const auto session = UploadSessionAnswer::from_dict(json_answer(request_with_retry(context, request, attempts_)));
  upload_id_ = session.upload_id;
  chunk_size_ = session.chunk_size;
  next_chunk_ = 0;
}

void AudioUpload::send_chunk(const RouteContext& context, std::uint64_t index, std::uint64_t offset) {
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_, size_ - offset));
  ContentRequest request{"PUT", fmt::format("{}/{}", upload_path(), index), {}};
  request.options.headers.push_back({"Content-Type", "application/octet-stream"});
  AudioBuffer chunk = read_exact(read_chunk_, offset, count);
  const LentChunk lent(std::move(chunk), request);
  request_with_retry(context, request, attempts_);
}

bool AudioUpload::send_chunks(const RouteContext& context) {
  for (std::uint64_t offset = next_chunk_ * chunk_size_; offset < size_; offset += chunk_size_) {
    try {
      send_chunk(context, next_chunk_, offset);
    } catch (const ElvarinAPIError& refusal) {
      if (refusal.code() != "not_found") throw;
      const std::exception_ptr missing = std::current_exception();
      // A 404 may mean an earlier run already completed this upload.
      try {
        duration_ = upload_duration(json_answer(request_with_retry(context, complete_request(), attempts_)));
      } catch (const ElvarinAPIError& probe) {
        if (probe.code() != "invalid_request") throw;
        stage_ = Stage::kCreate;
        std::rethrow_exception(missing);
      }
      return false;
    }
    ++next_chunk_;
  }
  return true;
}

double AudioUpload::run(const RouteContext& context) {
  while (stage_ != Stage::kDone) {
    switch (stage_) {
      case Stage::kDigest:
        digest_ = digest_reader(read_chunk_, size_, kDigestBlockSize);
        upload_key_ = audio_upload_key(*digest_, content_type_);
        stage_ = Stage::kCreate;
        break;
      case Stage::kCreate:
        open_session(context);
        stage_ = Stage::kChunks;
        break;
      case Stage::kChunks:
        stage_ = send_chunks(context) ? Stage::kComplete : Stage::kDone;
        break;
      case Stage::kComplete:
        duration_ = upload_duration(json_answer(request_with_retry(context, complete_request(), attempts_)));
        stage_ = Stage::kDone;
        break;
      case Stage::kDone:
        break;
    }
  }
  return duration_;
}

}  // namespace elvarin::api
