// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/export_names.h"
#include "core/notes.h"
#include "core/transcript.h"

namespace elvarin::document_export {

// Where a snapshot field came from. Only OPENED and ABSENT_AUTHORITATIVE may
// ever decide what a rendered document shows or omits.
enum class Provenance {
  OPENED,                // "opened": this device verified and read the content
  ABSENT_AUTHORITATIVE,  // "absent_authoritative": an authoritative statement that there is none
  UNAVAILABLE,           // "unavailable": not obtained
  UNKNOWN,               // "unknown": not established
};

std::string_view to_token(Provenance provenance) noexcept;
// The member for an exact, case-sensitive token; none for anything else.
std::optional<Provenance> provenance_from_token(std::string_view token) noexcept;

// The provenance of every field a renderer relies on. All four are required
// so that an unlabelled snapshot cannot be built.
struct ExportEvidence {
  ExportEvidence(Provenance notes, Provenance transcript, Provenance title, Provenance speaker_renames)
      : notes(notes), transcript(transcript), title(title), speaker_renames(speaker_renames) {}

  const Provenance notes;
  const Provenance transcript;
  const Provenance title;
  const Provenance speaker_renames;
};

// Revision facts of the read a snapshot rests on, and one opaque fence
// token the export put there (its attempt). The snapshot never looks at the
// token; consumers compare it by identity.
struct SnapshotBinding {
  const std::optional<std::string> object_revision;
  const std::optional<std::string> representation;
  const std::shared_ptr<const void> authority_token;
};

// Immutable mirrors of the shared meeting model.

struct FrozenActionItem {
  const std::string description;
  const std::optional<std::string> owner;
  const std::optional<std::string> due;
};

struct FrozenQA {
  const std::string question;
  const std::optional<std::string> answer;
  const std::optional<std::string> asked_by;
  const std::optional<std::string> answered_by;
};

// Built field by field, never through core::Segment's constructor: that one
// cleans the text, and a snapshot keeps it exactly as read.
struct FrozenSegment {
  const std::string speaker;
  const double start;
  const double end;
  const std::string text;
};

struct FrozenNotes {
  // Copies every list of the shared model's notes.
  FrozenNotes(const core::Notes& notes);  // NOLINT(google-explicit-constructor): either form is accepted

  const std::string title;
  const std::string summary;
  const std::vector<std::string> key_points;
  const std::vector<FrozenActionItem> action_items;
  const std::vector<std::string> decisions;
  const std::vector<FrozenQA> questions_and_answers;
  const std::vector<std::string> follow_ups;
  const std::vector<std::string> participants;
};

struct FrozenTranscript {
  FrozenTranscript(std::vector<FrozenSegment> segments, std::string language, double duration);
  // Carries every segment across verbatim.
  FrozenTranscript(const core::Transcript& transcript);  // NOLINT(google-explicit-constructor): either form is accepted

  const std::vector<FrozenSegment> segments;
  const std::string language;
  const double duration;  // seconds
};

// Longest title part of an export file name, in code points, and the title
// used when nothing usable is left of it.
inline constexpr std::size_t FILE_STEM_MAX_LENGTH = core::kTitleMaxLength;
inline constexpr std::string_view NEUTRAL_FILE_STEM = core::kFallbackTitle;

// The one value a document renderer accepts: verified content, each field
// labelled with its provenance. Deeply immutable: construction copies every
// container, and nothing can be reassigned. Deliberately neither hashable
// nor ordered, so no consumer can cache, intern or key on a snapshot; each
// rests on its own verified read. Pure; any thread.
class VerifiedExportSnapshot {
 public:
  // The fields in order. `notes` and `transcript` take the shared model's
  // Notes and Transcript as well as the mirrors; `evidence` has no default.
  struct Fields {
    std::string meeting_id;
    std::optional<std::string> title;
    std::map<std::string, std::string> speaker_renames;
    std::optional<FrozenNotes> notes;
    FrozenTranscript transcript;
    std::string started_at;  // ISO-8601
    std::optional<std::string> ended_at;
    std::optional<double> duration_seconds;
    ExportEvidence evidence;
    bool include_notes = false;
    bool include_transcript = false;
    std::optional<SnapshotBinding> binding;
  };

  explicit VerifiedExportSnapshot(Fields fields);

  VerifiedExportSnapshot(const VerifiedExportSnapshot&) = default;
  VerifiedExportSnapshot& operator=(const VerifiedExportSnapshot&) = delete;

  const std::string& meeting_id() const noexcept { return meeting_id_; }
  const std::optional<std::string>& title() const noexcept { return title_; }
  const std::map<std::string, std::string>& speaker_renames() const noexcept { return speaker_renames_; }
  const std::optional<FrozenNotes>& notes() const noexcept { return notes_; }
  const FrozenTranscript& transcript() const noexcept { return transcript_; }
  const std::string& started_at() const noexcept { return started_at_; }
  const std::optional<std::string>& ended_at() const noexcept { return ended_at_; }
  const std::optional<double>& duration_seconds() const noexcept { return duration_seconds_; }
  const ExportEvidence& evidence() const noexcept { return evidence_; }
  bool include_notes() const noexcept { return include_notes_; }
  bool include_transcript() const noexcept { return include_transcript_; }
  const std::optional<SnapshotBinding>& binding() const noexcept { return binding_; }

  // The bounded, Windows-safe title part of an export name; NEUTRAL_FILE_STEM
  // when nothing usable is left or it would be a reserved device name.
  std::string file_stem() const;
  // The title part, " notes" or " transcript" when only that section is
  // chosen, then " YYYY-MM-DD HHMM" of the start in `zone` when it parses.
  std::string file_basename(const core::TimeZone& zone = core::local_time_zone()) const;

 private:
  const std::string meeting_id_;
  const std::optional<std::string> title_;
  const std::map<std::string, std::string> speaker_renames_;
  const std::optional<FrozenNotes> notes_;
  const FrozenTranscript transcript_;
  const std::string started_at_;
  const std::optional<std::string> ended_at_;
  const std::optional<double> duration_seconds_;
  const ExportEvidence evidence_;
  const bool include_notes_;
  const bool include_transcript_;
  const std::optional<SnapshotBinding> binding_;
};

}  // namespace elvarin::document_export
