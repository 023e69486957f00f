// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "api/wire/content/live_transcript_event.h"
#include "core/transcript.h"

namespace elvarin::api {

// The live transcript as the latest version of every turn. No lock: owned
// by the one worker that applies events and reads the segments.
class LiveTranscriptReducer {
 public:
  // A new turn id is appended to the order; the turn's segments are then
  // replaced by a copy of the event's. A replacement never moves a turn.
  void apply(const LiveTranscriptEvent& event);

  // Every turn's segments, turns in first-seen order.
  std::vector<core::Segment> segments() const;

  const std::vector<std::string>& turn_order() const noexcept { return turn_order_; }
  const std::unordered_map<std::string, std::vector<core::Segment>>& turns() const noexcept { return turns_; }

 private:
  std::vector<std::string> turn_order_;
  std::unordered_map<std::string, std::vector<core::Segment>> turns_;
};

}  // namespace elvarin::api
