// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/live_transcript_event.h"

#include "api/wire/content/content_decoders.h"
#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

LiveTranscriptEvent LiveTranscriptEvent::from_dict(const Value& value) {
  const Value& object = response_object(value);
  LiveTranscriptEvent out;
  out.type = required_string(member(object, "type"), "type");
  out.turn_id = required_string(member(object, "turn_id"), "turn_id");
  if (out.type != "partial" && out.type != "final" && out.type != "revision") {
    throw core::ValueError("Unsupported live transcript event: " + out.type + ".");
  }
  const Value* segments = member(object, "segments");
  if (segments == nullptr || !segments->is_array() || segments->empty()) {
    throw core::ValueError("A live transcript event requires a turn id and segments.");
  }
  for (const Value& entry : *segments) out.segments.push_back(segment_from_dict(&entry));
  return out;
}

}  // namespace elvarin::api
