// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_evidence.h"
#include "core/meeting.h"

namespace elvarin::ask {

// One passage a meeting offers for a hand-picked selection: a notes section
// ("n" and its number) or a transcript segment ("t" and its position).
struct EvidenceChunk {
  std::string meeting_id;  // as stored
  std::string kind;
  std::int64_t index = 0;
  std::string chunk_id;
  std::string text;
  std::optional<std::string> speaker;  // the displayed name
  std::optional<double> start;
  bool operator==(const EvidenceChunk&) const = default;
};

// A passage the user picked, with the revision it was offered from.
struct EvidenceSelection {
  std::string meeting_id;
  std::string kind;
  std::int64_t index = 0;
  std::optional<std::int64_t> revision;
};

std::vector<EvidenceChunk> notes_chunks(const core::Meeting& meeting);
std::vector<EvidenceChunk> transcript_chunks(const core::Meeting& meeting);
std::vector<EvidenceChunk> meeting_chunks(const core::Meeting& meeting);

// The selected passages as one evidence set, in selection order, with
// positional labels; refuses a bound, a passage from another meeting, one
// not offered, one chosen twice or a meeting that moved to another revision.
AskEvidence select_evidence(const std::vector<core::Meeting>& meetings,
                            const std::vector<EvidenceSelection>& selections, std::string_view scope,
                            const std::optional<std::string>& meeting_id,
                            std::string_view meeting_label = DEFAULT_MEETING_LABEL);

// Each meeting's present revision; the first meeting of an id wins.
std::map<std::string, std::optional<std::int64_t>> current_revisions(const std::vector<core::Meeting>& meetings);

}  // namespace elvarin::ask
