// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ask/ask_candidate.h"
#include "core/meeting.h"

namespace elvarin::ask {

// Longest window, in code points.
inline constexpr std::size_t kWindowCodePoints = 1600;
// Shortest piece a long unit is cut into (all but the last).
inline constexpr std::size_t kMinPieceCodePoints = 800;
inline constexpr std::size_t kMaxChunkIdCodePoints = 64;

// End offsets of the pieces a unit of `length` code points is cut into,
// preferring a sentence end, then white space, then a hard cut. The last
// end is the text's length; a text of at most kWindowCodePoints is one piece.
std::vector<std::size_t> piece_ends(std::u32string_view text);

// One notes section (0 to 5; the summary as stored) as ranking renders it: lists one line an
// entry, action items with owner and due text, questions with their answers.
std::string render_notes_section(const core::Notes& notes, std::int64_t section);

// A meeting's notes sections, then its transcript in time order, cut into
// unscored windows that cover the text exactly. Fails with core::ValueError
// "Ask chunk id exceeds 64 code points" should an id grow past the bound.
std::vector<AskCandidate> windows(const core::Meeting& meeting);

}  // namespace elvarin::ask
