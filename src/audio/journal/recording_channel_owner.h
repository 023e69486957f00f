// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string_view>

#include "audio/journal/journal_deadline.h"
#include "audio/samples.h"

namespace elvarin::audio {

// The two-channel journal a channel belongs to, as the channel sees it:
// it receives durable progress, owns the finalization deadline, and seals
// or discards the whole recording.
//
// Thread: note_durable_progress runs on a channel's writer thread with no
// channel lock held; the rest on whichever thread seals or discards.
class RecordingChannelOwner {
 public:
  virtual ~RecordingChannelOwner() = default;

  // `samples` of the channel are durably on disk. A core::OSError or a
  // journal error is recorded by the writer and writing continues; any
  // other failure stops the writer.
  virtual void note_durable_progress(std::string_view channel, std::int64_t samples) = 0;
  // Raises the journal's deadline error (a FinalizationExpired) when a
  // finalization deadline is set and reached.
  virtual void check_finalization_deadline(const Deadline& deadline) = 0;
  // Seals both channels within the time-out; FinalizationExpired when the
  // deadline passes first.
  virtual void seal_for_recovery(Seconds timeout) = 0;
  // Erases the whole recording: both channels, files and key.
  virtual void discard_all() = 0;
};

}  // namespace elvarin::audio
