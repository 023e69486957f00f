// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/export_snapshot.h"

#include <array>
#include <utility>

namespace elvarin::document_export {
namespace {

// Copies the shared meeting model into constant mirrors and joins them with their provenance in
// one snapshot. The freeze overloads convert the lists element by element, the mirror constructors
// call them, and the snapshot constructor takes over the finished fields. Provenance values
// convert to tokens and back through a single table of spellings in to_token.
constexpr std::array kProvenances = {Provenance::OPENED, Provenance::ABSENT_AUTHORITATIVE, Provenance::UNAVAILABLE,
                                     Provenance::UNKNOWN};

// Reserving first matters here: the constant members cannot be moved from, so a growing vector
// would copy every string again.
std::vector<FrozenActionItem> freeze(const std::vector<core::ActionItem>& items) {
  std::vector<FrozenActionItem> out;
  out.reserve(items.size());
  for (const core::ActionItem& item : items) out.push_back({item.description, item.owner, item.due});
  return out;
}

std::vector<FrozenQA> freeze(const std::vector<core::QA>& items) {
  std::vector<FrozenQA> out;
  out.reserve(items.size());
  for (const core::QA& item : items) out.push_back({item.question, item.answer, item.asked_by, item.answered_by});
  return out;
}

// Segments keep their order, and none is merged or dropped, not even one with an empty speaker or
// text.
std::vector<FrozenSegment> freeze(const std::vector<core::Segment>& segments) {
  std::vector<FrozenSegment> out;
  out.reserve(segments.size());
  for (const core::Segment& segment : segments) {
    out.push_back({segment.speaker, segment.start, segment.end, segment.text});
  }
  return out;
}

}  // namespace

std::string_view to_token(Provenance provenance) noexcept {
  switch (provenance) {
    case Provenance::OPENED:
      return "opened";
    case Provenance::ABSENT_AUTHORITATIVE:
      return "absent_authoritative";
    case Provenance::UNAVAILABLE:
      return "unavailable";
    case Provenance::UNKNOWN:
      return "unknown";
  }
  // Reached only by a value outside the enumerators, such as a cast integer, which then counts as
  // not established.
  return "unknown";
}

std::optional<Provenance> provenance_from_token(std::string_view token) noexcept {
  // Searches with to_token itself, so the two directions cannot drift apart. A new enumerator must
  // also join kProvenances, or its token will not be recognised.
  for (const Provenance member : kProvenances) {
    if (to_token(member) == token) return member;
  }
  return std::nullopt;
}

FrozenNotes::FrozenNotes(const core::Notes& notes)
    : title(notes.title),
      summary(notes.summary),
      key_points(notes.key_points),
      action_items(freeze(notes.action_items)),
      decisions(notes.decisions),
      questions_and_answers(freeze(notes.questions_and_answers)),
      follow_ups(notes.follow_ups),
      participants(notes.participants) {}

// Inside the initialisers the names in parentheses are the parameters, which hide the members of
// the same name.
FrozenTranscript::FrozenTranscript(std::vector<FrozenSegment> segments, std::string language, double duration)
    : segments(std::move(segments)), language(std::move(language)), duration(duration) {}

FrozenTranscript::FrozenTranscript(const core::Transcript& transcript)
    : segments(freeze(transcript.segments)), language(transcript.language), duration(transcript.duration) {}

// Fields arrives by value, so the moves empty only this constructor's own copy. The notes,
// transcript and binding are copied all the same, because their members are constant.
VerifiedExportSnapshot::VerifiedExportSnapshot(Fields fields)
    : meeting_id_(std::move(fields.meeting_id)),
      title_(std::move(fields.title)),
      speaker_renames_(std::move(fields.speaker_renames)),
      notes_(std::move(fields.notes)),
      transcript_(std::move(fields.transcript)),
      started_at_(std::move(fields.started_at)),
      ended_at_(std::move(fields.ended_at)),
      duration_seconds_(fields.duration_seconds),
      evidence_(fields.evidence),
      include_notes_(fields.include_notes),
      include_transcript_(fields.include_transcript),
      binding_(std::move(fields.binding)) {}

std::string VerifiedExportSnapshot::file_stem() const { return core::safe_title(title_); }

std::string VerifiedExportSnapshot::file_basename(const core::TimeZone& zone) const {
  return core::export_basename(title_, started_at_, include_notes_, include_transcript_, zone);
}

}  // namespace elvarin::document_export
