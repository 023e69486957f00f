// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/meeting.h"

#include "core/record_fields.h"

namespace elvarin::core {
namespace {

namespace rf = record_fields;

constexpr std::string_view kRecord = "Meeting";

json::Value usage_to_json(const std::optional<NotesUsage>& usage) {
  if (!usage) return nullptr;
  json::Value out = json::Value::object();
  out["requested_service_tier"] = rf::to_json(usage->requested_service_tier);
  out["service_tier"] = rf::to_json(usage->service_tier);
  return out;
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<NotesUsage> usage_from_json(const json::Value& form) {
  const auto it = form.find("notes_usage");
  if (it == form.end() || !it->is_object()) return std::nullopt;
  return NotesUsage{string_member(*it, "requested_service_tier"), string_member(*it, "service_tier")};
}

std::map<std::string, std::string> renames_from_json(const json::Value& form) {
  std::map<std::string, std::string> out;
  const json::Value* renames = rf::optional(form, "speaker_renames");
  if (renames == nullptr) return out;
  if (!renames->is_object()) rf::throw_wrong_type(kRecord, "speaker_renames");
  for (const auto& [label, name] : renames->items()) {
    out.emplace(label, rf::text(name, kRecord, "speaker_renames"));
  }
  return out;
}

std::string required_text(const json::Value& form, std::string_view key) {
  return rf::text(rf::required(form, kRecord, key), kRecord, key);
}

// `transcript`, when given, is the form's own transcript member, which the
// reader may take apart; the form is otherwise only read.
Meeting read_meeting(const json::Value& form, json::Value* transcript) {
  Meeting out;
  out.id = required_text(form, "id");
  out.title = required_text(form, "title");
  out.started_at = required_text(form, "started_at");
  out.ended_at = required_text(form, "ended_at");
  out.source = required_text(form, "source");
  out.notes_mode = required_text(form, "notes_mode");
  // In key order like every other member, so the same first failure is reported.
  out.transcript = transcript != nullptr ? Transcript::from_dict(std::move(*transcript))
                                         : Transcript::from_dict(rf::required(form, kRecord, "transcript"));
  if (const json::Value* notes = rf::optional(form, "notes")) out.notes = Notes::from_dict(*notes);
  out.speaker_renames = renames_from_json(form);
  if (const auto it = form.find("flagged"); it != form.end()) out.flagged = rf::truth_value(*it);
  out.folder_id = rf::optional_text(form, kRecord, "folder_id");
  out.trashed_at = rf::optional_text(form, kRecord, "trashed_at");
  out.transcript_provider = rf::optional_text(form, kRecord, "transcript_provider");
  out.notes_model = rf::optional_text(form, kRecord, "notes_model");
  out.notes_usage = usage_from_json(form);
  out.notes_style_id = rf::optional_text(form, kRecord, "notes_style_id");
  out.notes_generated_at = rf::optional_text(form, kRecord, "notes_generated_at");
  out.server_updated_at = rf::optional_text(form, kRecord, "server_updated_at");
  out.revision = rf::optional_integer(form, kRecord, "revision");
  out.representation = rf::optional_text(form, kRecord, "representation");
  return out;
}

}  // namespace

json::Value Meeting::to_dict() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["title"] = title;
  out["started_at"] = started_at;
  out["ended_at"] = ended_at;
  out["source"] = source;
  out["notes_mode"] = notes_mode;
  out["transcript"] = transcript.to_dict();
  out["notes"] = notes ? notes->to_dict() : json::Value(nullptr);
  json::Value renames = json::Value::object();
  for (const auto& [label, name] : speaker_renames) renames[label] = name;
  out["speaker_renames"] = std::move(renames);
  out["flagged"] = flagged;
  out["folder_id"] = rf::to_json(folder_id);
  out["trashed_at"] = rf::to_json(trashed_at);
  out["transcript_provider"] = rf::to_json(transcript_provider);
  out["notes_model"] = rf::to_json(notes_model);
  out["notes_usage"] = usage_to_json(notes_usage);
  out["notes_style_id"] = rf::to_json(notes_style_id);
  out["notes_generated_at"] = rf::to_json(notes_generated_at);
  out["server_updated_at"] = rf::to_json(server_updated_at);
  out["revision"] = rf::to_json(revision);
  out["representation"] = rf::to_json(representation);
  return out;
}

Meeting Meeting::from_dict(const json::Value& form) {
  rf::expect_object(form, kRecord);
  return read_meeting(form, nullptr);
}

Meeting Meeting::from_dict(json::Value&& form) {
  rf::expect_object(form, kRecord);
  const auto transcript = form.find("transcript");
  return read_meeting(form, transcript == form.end() ? nullptr : &*transcript);
}

}  // namespace elvarin::core
