// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_candidate.h"
#include "core/meeting.h"

namespace elvarin::ask {

// One notes section or one transcript segment, viewed in place. Kept
// small: a corpus has hundreds of thousands.
struct WindowUnit {
  std::int64_t index = 0;
  std::string_view text;
  std::size_t length = 0;                // code points
  const std::string* speaker = nullptr;  // the displayed name; null for notes and empty names
  double start = 0.0;                    // seconds; transcript units only
  bool notes = false;
  std::string_view kind() const noexcept { return notes ? kNotesKind : kTranscriptKind; }
};

// Where one window's text comes from: whole units [first, last], or a piece
// [piece_start, piece_end) of the one long unit `first`.
struct PlannedWindow {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool piece = false;
  std::size_t piece_start = 0;
  std::size_t piece_end = 0;
  std::size_t length = 0;  // code points of the window's text
};

// A meeting cut into windows without copying its text, so ranking a whole
// corpus builds the full candidate only for the windows it returns. Views
// into the meeting, which must outlive it; neither copied nor moved, since
// the units view the notes rendered here.
class MeetingWindows {
 public:
  explicit MeetingWindows(const core::Meeting& meeting);
  MeetingWindows(const MeetingWindows&) = delete;
  MeetingWindows& operator=(const MeetingWindows&) = delete;

  const core::Meeting& meeting() const noexcept { return meeting_; }
  const std::string& meeting_id() const noexcept { return meeting_id_; }  // lower-cased
  const std::vector<WindowUnit>& units() const noexcept { return units_; }
  const std::vector<PlannedWindow>& windows() const noexcept { return windows_; }

  // Replaces `out` with the window's text.
  void text_of(const PlannedWindow& window, std::string& out) const;
  // Fails with core::ValueError "Ask chunk id exceeds 64 code points" should
  // an id grow past the bound.
  std::string chunk_id(const PlannedWindow& window) const;
  AskCandidate candidate(const PlannedWindow& window) const;

 private:
  void add_unit(bool notes, std::int64_t index, std::string_view text, const std::string* speaker, double start);
  void plan();

  const core::Meeting& meeting_;
  std::string meeting_id_;
  std::array<std::string, 6> rendered_notes_;
  std::vector<WindowUnit> units_;
  std::vector<PlannedWindow> windows_;
};

}  // namespace elvarin::ask
