// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/notes.h"

// Generated notes and the billable jobs that make them (mutable records).
namespace elvarin::api {

// The provider-reported usage of one generation.
struct GenerationUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t total_tokens = 0;
  std::int64_t reasoning_tokens = 0;
  std::int64_t cached_input_tokens = 0;
  std::int64_t cache_write_tokens = 0;
  std::optional<std::string> requested_service_tier;
  std::optional<std::string> service_tier;

  // The first three counts are required; the other three default to 0.
  static GenerationUsage from_dict(const core::json::Value& value);
  // The eight members in declaration order, null for an absent tier.
  core::json::Value to_dict() const;
  friend bool operator==(const GenerationUsage&, const GenerationUsage&) = default;
};

// Generated notes with their provenance.
struct NotesEnvelope {
  core::Notes notes;
  std::string model;                    // the model that produced the notes
  std::string generated_at;             // ISO-8601
  std::optional<std::string> style_id;  // absent: account default style or ad-hoc instructions
  // A content hash of the prompt, the schema and the effective style.
  std::optional<std::string> prompt_version;
  std::optional<GenerationUsage> usage;

  // The usage member's kind is checked first.
  static NotesEnvelope from_dict(const core::json::Value& value);
  // notes, style_id, model, prompt_version, generated_at, usage (object or null).
  core::json::Value to_dict() const;
  friend bool operator==(const NotesEnvelope&, const NotesEnvelope&) = default;
};

// The handle of an asynchronous, billable job. A transcription job starts
// "pending", a notes job "generating".
struct JobHandle {
  std::string job_id;
  // pending, running, generating, completed, failed, cancelled or dead_letter.
  std::string status;

  // The status is checked first.
  static JobHandle from_dict(const core::json::Value& value);
  // {job_id, status}
  core::json::Value to_dict() const;
  friend bool operator==(const JobHandle&, const JobHandle&) = default;
};

}  // namespace elvarin::api
