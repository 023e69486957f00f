// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/transcript.h"

#include "core/record_fields.h"
#include "core/text_rules.h"

namespace elvarin::core {

namespace rf = record_fields;

Segment::Segment(std::string speaker_label, double start_s, double end_s, std::string_view raw_text)
    : speaker(std::move(speaker_label)), start(start_s), end(end_s), text(sanitize_segment_text(raw_text)) {}

json::Value Segment::to_dict() const {
  json::Value out = json::Value::object();
  out["speaker"] = speaker;
  out["start"] = start;
  out["end"] = end;
  out["text"] = text;
  return out;
}

Segment Segment::from_dict(const json::Value& form) {
  constexpr std::string_view kRecord = "Segment";
  rf::expect_object(form, kRecord);
  // Read in key order so that the first missing key is the one reported.
  std::string speaker = rf::text(rf::required(form, kRecord, "speaker"), kRecord, "speaker");
  const double start = rf::number(rf::required(form, kRecord, "start"), kRecord, "start");
  const double end = rf::number(rf::required(form, kRecord, "end"), kRecord, "end");
  const json::Value& text = rf::required(form, kRecord, "text");
  return Segment(std::move(speaker), start, end, rf::text(text, kRecord, "text"));
}

json::Value Transcript::to_dict() const {
  json::Value out = json::Value::object();
  out["segments"] = rf::to_json(segments);
  out["language"] = language;
  out["duration"] = duration;
  return out;
}

Transcript Transcript::from_dict(const json::Value& form) {
  constexpr std::string_view kRecord = "Transcript";
  rf::expect_object(form, kRecord);
  Transcript out;
  out.language = rf::text(rf::required(form, kRecord, "language"), kRecord, "language");
  out.duration = rf::number(rf::required(form, kRecord, "duration"), kRecord, "duration");
  out.segments = rf::record_list<Segment>(form, kRecord, "segments");
  return out;
}

}  // namespace elvarin::core
