// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/transcript_records.h"

#include "api/wire/content/content_decoders.h"
#include "api/wire/field_decoders.h"
#include "core/error.h"
#include "core/text_rules.h"

namespace elvarin::api {

using namespace wire;

TranscriptTurn::TranscriptTurn(std::string speaker_label, double start_s, double end_s, std::string_view raw_text,
                               std::vector<std::int64_t> indices)
    : speaker(std::move(speaker_label)),
      start(start_s),
      end(end_s),
      text(core::sanitize_segment_text(raw_text)),
      segment_indices(std::move(indices)) {}

TranscriptTurn TranscriptTurn::from_dict(const Value& value) {
  const Value& object = required_dict(&value, "turn");
  std::string speaker = required_string(member(object, "speaker"), "turn.speaker");
  const double start = finite_number(member(object, "start"), "turn.start");
  const double end = finite_number(member(object, "end"), "turn.end");
  if (end < start) throw core::ValueError("turn.end cannot precede turn.start.");
  const std::string text = required_string(member(object, "text"), "turn.text");
  std::vector<std::int64_t> indices;
  for (const Value& entry : required_list(member(object, "segment_indices"), "segment_indices")) {
    indices.push_back(bounded_int(&entry, 0));
  }
  return TranscriptTurn(std::move(speaker), start, end, text, std::move(indices));
}

Value TranscriptTurn::to_dict() const {
  Value out = Value::object();
  out["speaker"] = speaker;
  out["start"] = start;
  out["end"] = end;
  out["text"] = text;
  out["segment_indices"] = segment_indices;
  return out;
}

RemoteTranscript RemoteTranscript::from_dict(const Value& value) {
  const Value& object = response_object(value);
  const Value* segments = member(object, "segments");
  const Value* turns = member(object, "turns");
  if (segments != nullptr) required_list(segments, "segments");
  if (turns != nullptr) required_list(turns, "turns");

  RemoteTranscript out;
  if (const Value* language = member(object, "language"); language != nullptr) {
    if (!language->is_string()) throw core::ValueError("language must be a string.");
    out.transcript.language = language->get<std::string>();
  }
  if (const Value* status = member(object, "status"); status != nullptr) {
    if (!is_one_of(*status, kTranscriptStatuses)) {
      throw core::ValueError("Transcript response has an invalid status.");
    }
    out.status = status->get<std::string>();
  }
  if (const Value* pass = member(object, "pass"); pass != nullptr && !pass->is_null()) {
    if (*pass != "batch" && *pass != "streaming") throw core::ValueError("Transcript response has an invalid pass.");
    out.pass = pass->get<std::string>();
  }
  if (const Value* code = member(object, "failure_code"); code != nullptr && !code->is_null()) {
    if (*code != "no_speech") throw core::ValueError("Transcript response has an invalid failure_code.");
    if (out.status != "failed") throw core::ValueError("Transcript failure_code requires failed status.");
    out.failure_code = code->get<std::string>();
  }
  if (const Value* duration = member(object, "duration"); duration != nullptr) {
    out.transcript.duration = finite_number(duration, "duration");
  }
  if (const Value* count = member(object, "speaker_count"); count != nullptr) {
    out.speaker_count = bounded_int(count, 0);
  }
  out.provider = optional_string(member(object, "provider"), "provider");

  if (segments != nullptr) {
    for (const Value& entry : *segments) out.transcript.segments.push_back(segment_from_dict(&entry));
  }
  if (turns != nullptr) {
    for (const Value& entry : *turns) {
      TranscriptTurn turn = TranscriptTurn::from_dict(required_dict(&entry, "turn"));
      if (core::has_lexical_content(turn.text)) out.turns.push_back(std::move(turn));
    }
  }
  return out;
}

Value RemoteTranscript::to_dict() const {
  Value out = Value::object();
  out["segments"] = Value::array();
  for (const auto& segment : transcript.segments) out["segments"].push_back(segment.to_dict());
  out["turns"] = Value::array();
  for (const auto& turn : turns) out["turns"].push_back(turn.to_dict());
  out["language"] = transcript.language;
  out["duration"] = transcript.duration;
  out["speaker_count"] = speaker_count;
  out["status"] = status;
  out["provider"] = text_or_null(provider);
  out["pass"] = text_or_null(pass);
  if (failure_code) out["failure_code"] = *failure_code;
  return out;
}

}  // namespace elvarin::api
