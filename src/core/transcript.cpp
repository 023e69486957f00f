// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/transcript.h"

#include <algorithm>

#include "core/record_fields.h"
#include "core/text_rules.h"
#include "core/unicode.h"

namespace elvarin::core {

namespace rf = record_fields;

namespace {

constexpr std::string_view kSegment = "Segment";

// Bytes of the code point a valid UTF-8 lead byte starts.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool space_at(std::string_view valid, std::size_t at) {
  const auto lead = static_cast<unsigned char>(valid[at]);
  if (lead < 0x80) return unicode::is_space(lead);
  return unicode::is_space(unicode::decode(valid.substr(at, sequence_length(lead))).front());
}

// True when sanitize_segment_text would answer the text unchanged, found
// without building a copy: stored transcripts were cleaned when they were
// written, so a list meets almost only such texts. With fewer than
// kPathologicalPunctuationRun of each mark no run can collapse, and valid
// UTF-8 is kept as it is; then only the trim and the emptying remain.
bool already_clean(std::string_view text) {
  if (text.empty()) return false;
  for (const char mark : {'!', '?', '.'}) {
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), mark)) >= kPathologicalPunctuationRun) {
      return false;
    }
  }
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !unicode::is_valid_utf8(text)) return false;
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  if (space_at(text, 0) || space_at(text, last)) return false;
  return has_lexical_content(text);
}

// The cleaned form of a text the caller gives away.
std::string cleaned(std::string&& text) {
  if (already_clean(text)) return std::move(text);
  return sanitize_segment_text(text);
}

// The member named key, for taking its value; KeyError when it is missing.
json::Value& member(json::Value& form, std::string_view record, std::string_view key) {
  rf::required(form, record, key);
  return *form.find(key);
}

std::string take_text(json::Value& value, std::string_view record, std::string_view key) {
  if (!value.is_string()) rf::throw_wrong_type(record, key);
  return std::move(value.get_ref<std::string&>());
}

}  // namespace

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
  constexpr std::string_view kRecord = kSegment;
  rf::expect_object(form, kRecord);
  // Read in key order so that the first missing key is the one reported.
  std::string speaker = rf::text(rf::required(form, kRecord, "speaker"), kRecord, "speaker");
  const double start = rf::number(rf::required(form, kRecord, "start"), kRecord, "start");
  const double end = rf::number(rf::required(form, kRecord, "end"), kRecord, "end");
  const json::Value& text = rf::required(form, kRecord, "text");
  Segment out;
  out.speaker = std::move(speaker);
  out.start = start;
  out.end = end;
  out.text = cleaned(rf::text(text, kRecord, "text"));
  return out;
}

Segment Segment::from_dict(json::Value&& form) {
  rf::expect_object(form, kSegment);
  // The same key order as the copying reader, so the same key is reported.
  std::string speaker = take_text(member(form, kSegment, "speaker"), kSegment, "speaker");
  const double start = rf::number(rf::required(form, kSegment, "start"), kSegment, "start");
  const double end = rf::number(rf::required(form, kSegment, "end"), kSegment, "end");
  std::string text = take_text(member(form, kSegment, "text"), kSegment, "text");
  Segment out;
  out.speaker = std::move(speaker);
  out.start = start;
  out.end = end;
  out.text = cleaned(std::move(text));
  return out;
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

Transcript Transcript::from_dict(json::Value&& form) {
  constexpr std::string_view kRecord = "Transcript";
  rf::expect_object(form, kRecord);
  Transcript out;
  out.language = rf::text(rf::required(form, kRecord, "language"), kRecord, "language");
  out.duration = rf::number(rf::required(form, kRecord, "duration"), kRecord, "duration");
  if (rf::optional(form, "segments") == nullptr) return out;
  json::Value& list = *form.find("segments");
  if (!list.is_array()) rf::throw_wrong_type(kRecord, "segments");
  out.segments.reserve(list.size());
  for (json::Value& item : list) out.segments.push_back(Segment::from_dict(std::move(item)));
  return out;
}

}  // namespace elvarin::core
