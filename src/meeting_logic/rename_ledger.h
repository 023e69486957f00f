// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/meeting.h"
#include "meeting_logic/speaker_rename.h"

namespace elvarin::meeting_logic {

// A capture is told apart by its handle, never by its contents.
using CaptureHandle = std::shared_ptr<const SpeakerRenameCapture>;

// The transcript pane's rename bookkeeping: the meeting shown (by identity),
// the last rename not yet claimed by the host, and the captures already
// reverted. The host claims a rename's one-shot completion right after the
// rename and calls it once: true when saved, false to revert. GUI thread.
class SpeakerRenameLedger {
 public:
  SpeakerRenameLedger();

  // Shows another meeting (or none) and drops an unclaimed rename. The
  // meeting must outlive its showing; its segment labels are taken as
  // stored, so renames map from them.
  void show(core::Meeting* meeting);
  core::Meeting* shown() const;

  // Renames a speaker of the shown meeting in place and keeps the rename
  // pending. Null, with nothing changed, when no meeting is shown or the
  // name is blank or unchanged.
  CaptureHandle rename(std::string_view label, std::string_view new_name);

  // The one-shot completion of the pending rename of this very meeting
  // object. A later call of it, a call after another meeting is shown, or
  // one with nothing pending answers false and changes nothing. It may
  // outlive the ledger, and then answers false.
  std::function<bool(bool saved)> completion(const core::Meeting* meeting);

  // Undoes one rename. True, changing nothing, for a capture already
  // reverted; false for another meeting or segments that no longer fit.
  bool revert(const CaptureHandle& capture);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace elvarin::meeting_logic
