// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/meeting.h"
#include "core/search/search_hit.h"

namespace elvarin::core {

inline constexpr int kDefaultSearchLimit = 50;

// Local full-text search over meetings already decrypted into memory.
// Matching is case-insensitive substring search for the query trimmed of
// white space (see SearchNeedle). Nothing is indexed, cached or written:
// every call is a linear scan that stops as soon as the limit is reached.
// Pure and re-entrant; reads the meetings it is given, keeps no state.

// Ranked search over `meetings`, passed newest first as the store lists
// them. Hits come in three tiers, each in input order of the meetings and,
// inside one meeting, in the order of its texts:
//   titles; then notes (summary, key points, action items as
//   "description — owner" with the owner renamed, decisions, questions and
//   their answers, follow-ups: at most one hit per text); then transcript
//   segments, one hit per matching segment.
// A meeting whose title matched still yields notes and transcript hits. At
// most `limit` hits; an empty or blank query or a limit of zero or less
// gives none and reads no meeting.
std::vector<SearchHit> search_meetings(std::span<const Meeting> meetings, std::string_view query,
                                       int limit = kDefaultSearchLimit);
// The same over meetings held elsewhere (a scope of a cached list), read in
// place: nothing is copied but the hits. No pointer may be null.
std::vector<SearchHit> search_meetings(std::span<const Meeting* const> meetings, std::string_view query,
                                       int limit = kDefaultSearchLimit);

// The name a speaker label of `meeting` is shown by: its rename, else the
// label itself. Hits and citations that a server labels by the transcribed
// label go through this, so they name a renamed speaker as the transcript does.
const std::string& speaker_display_name(const Meeting& meeting, const std::string& label);

// The transcript view's find: one hit per segment whose text matches, in
// transcript order, with the renamed speaker and the segment's start; no
// limit. Speaker labels are never searched.
std::vector<SearchHit> search_transcript(const Meeting& meeting, std::string_view query);

}  // namespace elvarin::core
