// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <string>

#include "core/meeting.h"

namespace elvarin::ui::meeting {

// What the meeting page asks of the window that hosts it. Every member may
// be left empty: an absent action leaves its control disabled, and an
// absent answer is the closed one (edits blocked, content blocked, not
// processing). The page calls them on the GUI thread.
struct MeetingPageHooks {
  // Called once with true after a rename was saved, or false to revert it.
  using RenameCompletion = std::function<bool(bool saved)>;

  std::function<void()> show_history;      // the back arrow
  std::function<void()> commit_title;      // the title field's editing finished (Return or focus loss)
  std::function<void()> ask_meeting;       // "Ask Elvarin"
  std::function<void()> export_meeting;    // "Share & Export"
  std::function<void()> regenerate_notes;  // "Regenerate Notes" / "Generate Notes"
  // The style picker's activated item.
  std::function<void(int index)> meeting_style_activated;
  // The transcript pane renamed a speaker of `meeting` (the page's own
  // object, already changed). The page has claimed the rename's one-shot
  // completion for the window; the window saves the change and calls it
  // exactly once on every path.
  std::function<void(core::Meeting& meeting, RenameCompletion completion)> speaker_renamed;

  std::function<bool()> protection_mutations_blocked;
  std::function<bool()> content_blocked;
  // Whether a pipeline for this meeting id is still in flight.
  std::function<bool(const std::string& meeting_id)> meeting_processing;
};

}  // namespace elvarin::ui::meeting
