// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/live_transcript_reducer.h"

namespace elvarin::api {

void LiveTranscriptReducer::apply(const LiveTranscriptEvent& event) {
  const auto [it, inserted] = turns_.try_emplace(event.turn_id);
  if (inserted) turn_order_.push_back(event.turn_id);
  it->second = event.segments;
}

std::vector<core::Segment> LiveTranscriptReducer::segments() const {
  std::vector<core::Segment> out;
  for (const auto& turn_id : turn_order_) {
    const auto& turn = turns_.at(turn_id);
    out.insert(out.end(), turn.begin(), turn.end());
  }
  return out;
}

}  // namespace elvarin::api
