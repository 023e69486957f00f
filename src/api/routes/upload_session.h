// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/client_constants.h"
#include "api/routes/content_request.h"
#include "api/routes/upload_reader.h"

namespace elvarin::api {

inline constexpr std::string_view kEmptyAudioPayload = "Refusing to upload an empty audio payload.";
inline constexpr std::string_view kInvalidUploadIdentifier = "Server returned an invalid upload identifier.";
inline constexpr std::string_view kChunkSizeOutOfRange =
    "Server returned a chunk_size outside the supported 1-byte to 8-MiB range: ";
inline constexpr std::string_view kDefaultAudioContentType = "audio/wav";

// The resumable upload of one finished recording, as a small state machine:
// hash the payload, open (or replay) the server's upload session under the
// payload's key, send the chunks in index order, complete with the digest.
// Every request goes through the retry loop. When run() fails, the state
// stays where it stopped: calling run() again resumes there, so confirmed
// chunks are never sent again and the payload is not hashed again. A chunk
// refused as not found is reconciled by probing the completion; when the
// upload is not complete after all, the 404 is raised and the next run()
// opens the session anew.
//
// Memory: one block of at most DEFAULT_CHUNK_SIZE is held at a time; every
// block from the reader is zeroed once used. One thread at a time.
class AudioUpload {
 public:
  enum class Stage { kDigest, kCreate, kChunks, kComplete, kDone };

  // Refuses a size of 0 or less (core::ValueError kEmptyAudioPayload) and a
  // meeting id that is not a path identifier, before any read.
  AudioUpload(std::string meeting_id, std::int64_t size_bytes, ReadChunk read_chunk,
              std::string content_type = std::string(kDefaultAudioContentType), int attempts = DEFAULT_CHUNK_ATTEMPTS);

  // Runs the remaining stages; the server-measured duration in seconds.
  // Once done, returns that duration without sending anything.
  double run(const RouteContext& context);

  Stage stage() const noexcept { return stage_; }
  // The next chunk index to send (meaningful in kChunks).
  std::uint64_t next_chunk() const noexcept { return next_chunk_; }
  // The idempotency key, known once the payload is hashed.
  const std::optional<std::string>& upload_key() const noexcept { return upload_key_; }
  const std::optional<std::string>& upload_id() const noexcept { return upload_id_; }
  std::size_t chunk_size() const noexcept { return chunk_size_; }

 private:
  void open_session(const RouteContext& context);
  // False when the 404 turned out to be an already completed upload.
  bool send_chunks(const RouteContext& context);
  void send_chunk(const RouteContext& context, std::uint64_t index, std::uint64_t offset);
  ContentRequest complete_request() const;
  std::string upload_path() const;

  std::string meeting_segment_;
  std::uint64_t size_;
  ReadChunk read_chunk_;
  std::string content_type_;
  int attempts_;

  Stage stage_ = Stage::kDigest;
  std::optional<std::string> digest_;
  std::optional<std::string> upload_key_;
  std::optional<std::string> upload_id_;
  std::size_t chunk_size_ = DEFAULT_CHUNK_SIZE;
  std::uint64_t next_chunk_ = 0;
  double duration_ = 0.0;
};

// The duration of a completion answer: 0.0 when the member is missing, else
// a finite, non-negative number (not a boolean, not text); otherwise
// core::ValueError "Server returned an invalid duration.".
double upload_duration(const core::json::Value& answer);

// The upload session of a create answer: the upload id must be non-empty
// text (kInvalidUploadIdentifier); chunk_size defaults to DEFAULT_CHUNK_SIZE
// and must be an integer from 1 to DEFAULT_CHUNK_SIZE (kChunkSizeOutOfRange
// followed by the value as received). Both core::ValueError.
struct UploadSessionAnswer {
  std::string upload_id;
  std::size_t chunk_size = DEFAULT_CHUNK_SIZE;

  static UploadSessionAnswer from_dict(const core::json::Value& answer);
};

}  // namespace elvarin::api
