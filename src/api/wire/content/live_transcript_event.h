// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/transcript.h"

namespace elvarin::api {

// A complete replacement for one live transcript turn (immutable). The turn
// id is stable within one live session: a later event for the same id
// replaces that turn wholly, whatever its type, so captions never repeat.
// Built directly, an event is not validated: the live worker makes its own
// for gap markers and generation-prefixed turn ids.
struct LiveTranscriptEvent {
  std::string type;  // "partial", "final" or "revision" (speakers re-attributed)
  std::string turn_id;
  std::vector<core::Segment> segments;

  // The only refusal that shows a received value is the unsupported type.
  static LiveTranscriptEvent from_dict(const core::json::Value& value);
  friend bool operator==(const LiveTranscriptEvent&, const LiveTranscriptEvent&) = default;
};

}  // namespace elvarin::api
