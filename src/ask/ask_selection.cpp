// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_selection.h"

#include <set>
#include <tuple>
#include <utility>

#include "ask/ask_packing.h"
#include "ask/ask_refusal.h"
#include "ask/ask_tokens.h"
#include "ask/ask_windows.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

std::string speaker_of(const core::Meeting& meeting, const std::string& label) {
  const auto renamed = meeting.speaker_renames.find(label);
  return renamed != meeting.speaker_renames.end() ? renamed->second : label;
}

}  // namespace

std::vector<EvidenceChunk> notes_chunks(const core::Meeting& meeting) {
  std::vector<EvidenceChunk> out;
  if (!meeting.notes) return out;
  for (std::int64_t section = 0; section < 6; ++section) {
    std::string text =
        section == 0 ? core::unicode::trim(meeting.notes->summary) : render_notes_section(*meeting.notes, section);
    if (text.empty()) continue;
    out.push_back(EvidenceChunk{meeting.id, std::string(kNotesKind), section, "n" + std::to_string(section),
                                std::move(text), std::nullopt, std::nullopt});
  }
  return out;
}

std::vector<EvidenceChunk> transcript_chunks(const core::Meeting& meeting) {
  std::vector<EvidenceChunk> out;
  const auto& segments = meeting.transcript.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (is_ask_blank(segments[i].text)) continue;
    std::string name = speaker_of(meeting, segments[i].speaker);
    out.push_back(EvidenceChunk{meeting.id, std::string(kTranscriptKind), static_cast<std::int64_t>(i),
                                "t" + std::to_string(i), segments[i].text,
                                name.empty() ? std::nullopt : std::optional(std::move(name)), segments[i].start});
  }
  return out;
}

std::vector<EvidenceChunk> meeting_chunks(const core::Meeting& meeting) {
  std::vector<EvidenceChunk> out = notes_chunks(meeting);
  std::vector<EvidenceChunk> spoken = transcript_chunks(meeting);
  out.insert(out.end(), std::make_move_iterator(spoken.begin()), std::make_move_iterator(spoken.end()));
  return out;
}

AskEvidence select_evidence(const std::vector<core::Meeting>& meetings,
                            const std::vector<EvidenceSelection>& selections, std::string_view scope,
                            const std::optional<std::string>& meeting_id, std::string_view meeting_label) {
  check_scope(scope, meeting_id);
  if (is_ask_blank(meeting_label)) throw core::ValueError("meeting label must not be blank");
  if (selections.size() > MAX_EVIDENCE) {
    throw AskEvidenceRefusal(RefusalReason::CHUNK_BOUND, static_cast<std::int64_t>(MAX_EVIDENCE),
                             static_cast<std::int64_t>(selections.size()));
  }
  std::map<std::string, const core::Meeting*> by_id;
  for (const core::Meeting& meeting : meetings) by_id.try_emplace(meeting.id, &meeting);

  AskEvidence evidence;
  evidence.meeting_label = std::string(meeting_label);
  std::set<std::tuple<std::string, std::string, std::int64_t>> chosen;
  std::map<std::string, std::int64_t> next_speaker;
  for (const EvidenceSelection& selection : selections) {
    if (scope == "meeting" && selection.meeting_id != *meeting_id) {
      throw AskEvidenceRefusal(RefusalReason::SCOPE_MISMATCH);
    }
    const auto found = by_id.find(selection.meeting_id);
    if (found == by_id.end()) throw AskEvidenceRefusal(RefusalReason::UNKNOWN_SELECTION);
    const core::Meeting& meeting = *found->second;
    if (selection.revision != meeting.revision) throw AskEvidenceRefusal(RefusalReason::REVISION_CHANGED);
    std::optional<EvidenceChunk> chunk;
    for (EvidenceChunk& offered : meeting_chunks(meeting)) {
      if (offered.kind == selection.kind && offered.index == selection.index) chunk = std::move(offered);
    }
    if (!chunk) throw AskEvidenceRefusal(RefusalReason::UNKNOWN_SELECTION);
    if (!chosen.emplace(selection.meeting_id, selection.kind, selection.index).second) {
      throw AskEvidenceRefusal(RefusalReason::DUPLICATE_CHUNK);
    }

    EvidenceItem item;
    item.citation_id = "E" + std::to_string(evidence.items.size() + 1);
    item.meeting_id = meeting.id;
    item.chunk_id = chunk->chunk_id;
    item.kind = chunk->kind;
    item.text = chunk->text;
    const auto [title, new_title] = evidence.meeting_titles.try_emplace(meeting.id);
    if (new_title) {
      title->second = std::string(meeting_label) + " " + std::to_string(evidence.meeting_titles.size());
    }
    item.meeting_title = title->second;
    item.started_at = meeting.started_at;
    item.start = chunk->start;
    item.offered_revision = meeting.revision;
    if (chunk->speaker) {
      const auto [label, new_label] = evidence.speaker_labels.try_emplace({meeting.id, *chunk->speaker});
      if (new_label) label->second = std::string(SPEAKER_LABEL_WORD) + " " + std::to_string(++next_speaker[meeting.id]);
      evidence.local_speakers.try_emplace({meeting.id, label->second}, *chunk->speaker);
      item.speaker = label->second;
    }
    if (!is_ask_blank(meeting.title)) evidence.local_titles.try_emplace(meeting.id, meeting.title);
    evidence.offered_revisions.try_emplace(meeting.id, meeting.revision);
    evidence.text_code_points += static_cast<std::int64_t>(core::unicode::length(item.text));
    evidence.items.push_back(std::move(item));
  }
  if (evidence.text_code_points > static_cast<std::int64_t>(MAX_CONTEXT_CHARS)) {
    throw AskEvidenceRefusal(RefusalReason::TEXT_BOUND, static_cast<std::int64_t>(MAX_CONTEXT_CHARS),
                             evidence.text_code_points);
  }
  return evidence;
}

std::map<std::string, std::optional<std::int64_t>> current_revisions(const std::vector<core::Meeting>& meetings) {
  std::map<std::string, std::optional<std::int64_t>> out;
  for (const core::Meeting& meeting : meetings) out.try_emplace(meeting.id, meeting.revision);
  return out;
}

}  // namespace elvarin::ask
