// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

// Answers of the sealed-content upload, commit and read routes (immutable records).
namespace elvarin::api {

// The largest chunk a sealed upload session may declare, in bytes (8 MiB).
inline constexpr std::int64_t SEALED_UPLOAD_MAX_CHUNK_SIZE = 8'388'608;
inline constexpr std::array<std::string_view, 2> SEALED_UPLOAD_PURPOSES = {"processing_input", "sealed_write"};
inline constexpr std::array<std::string_view, 2> SEALED_UPLOAD_OBJECTS = {"transcript", "notes"};
// The representations a content read may report.
inline constexpr std::array<std::string_view, 2> SEALED_READ_REPRESENTATIONS = {"plaintext", "sealed"};

// The answer to opening a content upload (201, or 200 for a replayed create).
struct SealedUploadSession {
  std::string upload_id;
  std::string purpose;  // one of SEALED_UPLOAD_PURPOSES
  std::string obj;      // one of SEALED_UPLOAD_OBJECTS
  std::string meeting_id;
  std::int64_t source_revision = 0;
  std::int64_t chunk_size = 0;            // bytes, 1 to SEALED_UPLOAD_MAX_CHUNK_SIZE
  std::int64_t declared_total_bytes = 0;  // bytes, at least 1
  std::string expires_at;
  std::string status;  // "open" or "completed"
  // Zero-based chunk indices the server already accepted, ascending and
  // without repeats; a resumed upload skips exactly these.
  std::vector<std::int64_t> received_chunks;

  // received_chunks is checked first.
  static SealedUploadSession from_dict(const core::json::Value& value);
  friend bool operator==(const SealedUploadSession&, const SealedUploadSession&) = default;
};

// The answer to completing a content upload (200). The caller checks that
// the reference matching the purpose is present before using it.
struct SealedUploadCompletion {
  std::string upload_id;
  std::string purpose;
  std::int64_t byte_size = 0;
  std::string sha256;  // lowercase hex
  std::string expires_at;
  std::optional<std::string> processing_input_id;  // for purpose processing_input
  std::optional<std::string> upload_handle;        // for purpose sealed_write

  static SealedUploadCompletion from_dict(const core::json::Value& value);
  friend bool operator==(const SealedUploadCompletion&, const SealedUploadCompletion&) = default;
};

// The receipt of a sealed commit or small sealed write (200). replayed true
// is still success: the server had applied a write with the same write id
// and answers with that first receipt.
struct SealedCommitResponse {
  std::int64_t revision = 0;
  std::string representation;  // "sealed"
  bool replayed = false;

  static SealedCommitResponse from_dict(const core::json::Value& value);
  friend bool operator==(const SealedCommitResponse&, const SealedCommitResponse&) = default;
};

// The body of a sealed transcript or notes read (200).
struct SealedContentRead {
  // Passed on as received; only custody holds what opens it.
  core::json::Value envelope;
  std::int64_t revision = 0;
  std::string representation;  // "sealed"

  static SealedContentRead from_dict(const core::json::Value& value);
  friend bool operator==(const SealedContentRead&, const SealedContentRead&) = default;
};

}  // namespace elvarin::api
