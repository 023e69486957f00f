// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting.h"

namespace elvarin::ui::meeting {

// What the meeting page asks of the window that hosts it. The window sets
// every member (`unset_hooks` names any it left out). A page built with a
// member empty stays safe: the action's control is disabled, and the answer
// is the closed one (edits blocked, content blocked, not processing). The
// page calls them on the GUI thread.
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

// The members of `hooks` left empty, by name.
inline std::vector<std::string_view> unset_hooks(const MeetingPageHooks& hooks) {
  std::vector<std::string_view> unset;
  const auto check = [&unset](bool set, std::string_view name) {
    if (!set) unset.push_back(name);
  };
  check(static_cast<bool>(hooks.show_history), "show_history");
  check(static_cast<bool>(hooks.commit_title), "commit_title");
  check(static_cast<bool>(hooks.ask_meeting), "ask_meeting");
  check(static_cast<bool>(hooks.export_meeting), "export_meeting");
  check(static_cast<bool>(hooks.regenerate_notes), "regenerate_notes");
  check(static_cast<bool>(hooks.meeting_style_activated), "meeting_style_activated");
  check(static_cast<bool>(hooks.speaker_renamed), "speaker_renamed");
  check(static_cast<bool>(hooks.protection_mutations_blocked), "protection_mutations_blocked");
  check(static_cast<bool>(hooks.content_blocked), "content_blocked");
  check(static_cast<bool>(hooks.meeting_processing), "meeting_processing");
  return unset;
}

}  // namespace elvarin::ui::meeting
