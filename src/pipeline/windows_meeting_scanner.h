// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "pipeline/meeting_candidate.h"
#include "pipeline/window_source.h"

namespace elvarin::pipeline {

// Titles longer than this many characters are skipped.
inline constexpr std::size_t kMaxTitleCharacters = 8192;
// A UTF-8 title above this many bytes is longer than kMaxTitleCharacters
// for sure, so it is skipped without being read.
inline constexpr std::int64_t kMaxTitleBytes = 4 * static_cast<std::int64_t>(kMaxTitleCharacters);

// One enumeration pass: the observations of the visible top-level windows
// of supported programs whose titles carry a title marker. Filters by
// visibility and title before any process is asked, and asks each process
// at most once. A failure with one window skips it; a failed enumeration
// gives none. Never throws.
std::vector<WindowObservation> visible_windows(WindowSource& source) noexcept;

// The window-list scanner: every scan is one pass over the source, the
// titles dropped when it returns. Holds nothing between passes.
// Thread: one scan at a time, on any one worker.
class WindowsMeetingScanner final : public MeetingScanner {
 public:
  explicit WindowsMeetingScanner(std::unique_ptr<WindowSource> source);

  // Never throws; a failed pass is an empty list.
  std::vector<MeetingCandidate> scan() override;

 private:
  std::unique_ptr<WindowSource> source_;
};

// The scanner over this desktop's window list (X11 where a display is
// reachable; no windows otherwise).
std::unique_ptr<MeetingScanner> make_desktop_meeting_scanner();

}  // namespace elvarin::pipeline
