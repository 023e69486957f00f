// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/transcript.h"

// Transcripts as the server returns them (mutable records). Each from_dict
// takes one decoded answer or member and returns a whole record or throws
// core::ValueError with a fixed message.
namespace elvarin::api {

// A display-ready paragraph the server shaped from adjacent segments of one
// speaker, so every client shows the same paragraphs. Times in seconds.
struct TranscriptTurn {
  std::string speaker;
  double start = 0.0;
  double end = 0.0;
  std::string text;  // held cleaned by the segment text rule; may be empty
  // Indices into the transcript's segments; never checked against their count.
  std::vector<std::int64_t> segment_indices;

  TranscriptTurn() = default;
  // Cleans the text, as a Segment does.
  TranscriptTurn(std::string speaker, double start, double end, std::string_view text,
                 std::vector<std::int64_t> segment_indices = {});

  // Every member is required; the text must be non-empty before cleaning.
  static TranscriptTurn from_dict(const core::json::Value& value);
  // {speaker, start, end, text, segment_indices}
  core::json::Value to_dict() const;
  friend bool operator==(const TranscriptTurn&, const TranscriptTurn&) = default;
};

// The local transcript plus the server's presentation data.
struct RemoteTranscript {
  core::Transcript transcript;
  std::vector<TranscriptTurn> turns;  // only turns with lexical content
  std::int64_t speaker_count = 0;     // distinct speakers the server diarized
  // "pending", "streaming", "final", "failed" or "expired" (the organisation's
  // retention removed the content).
  std::string status = "pending";
  std::optional<std::string> provider;      // absent before any pass has run
  std::optional<std::string> pass;          // "batch" (the final artefact) or "streaming"
  std::optional<std::string> failure_code;  // "no_speech", only with status "failed"

  const std::vector<core::Segment>& segments() const noexcept { return transcript.segments; }
  const std::string& language() const noexcept { return transcript.language; }
  double duration() const noexcept { return transcript.duration; }
  bool is_final() const noexcept { return status == "final"; }

  // Every member may be missing. The lists, language, status, pass and
  // failure code are checked before any segment or turn is decoded.
  static RemoteTranscript from_dict(const core::json::Value& value);
  // segments, turns, language, duration, speaker_count, status, provider,
  // pass, and failure_code only when present.
  core::json::Value to_dict() const;
  friend bool operator==(const RemoteTranscript&, const RemoteTranscript&) = default;
};

}  // namespace elvarin::api
