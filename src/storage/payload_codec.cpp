// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/payload_codec.h"

#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::storage {
namespace {

namespace json = core::json;

constexpr std::string_view kContentMembers[] = {
    "title",       "transcript",     "notes",          "speaker_renames",    "transcript_provider",
    "notes_model", "notes_usage",    "notes_style_id", "notes_generated_at", "server_updated_at",
    "revision",    "representation",
};

json::DumpOptions payload_form() {
  json::DumpOptions options = json::python_default();
  options.ensure_ascii = false;
  return options;
}

}  // namespace

MeetingColumns MeetingColumns::of(const core::Meeting& meeting) {
  return MeetingColumns{meeting.id,         meeting.started_at, meeting.ended_at,  meeting.source,
                        meeting.notes_mode, meeting.flagged,    meeting.folder_id, meeting.trashed_at};
}

json::Value meeting_payload(const core::Meeting& meeting) {
  // The record's own dictionary form fixes how each member is written; the
  // payload keeps only the content members, in the stored order.
  json::Value form = meeting.to_dict();
  json::Value payload = json::Value::object();
  for (std::string_view key : kContentMembers) payload[std::string(key)] = std::move(form[std::string(key)]);
  return payload;
}

namespace {

// The record's dictionary form: the readable columns around the content
// members, each taken from the payload by `take`.
template <class Take>
json::Value meeting_form(const MeetingColumns& columns, Take&& take) {
  json::Value form = json::Value::object();
  form["id"] = columns.id;
  form["started_at"] = columns.started_at;
  form["ended_at"] = columns.ended_at;
  form["source"] = columns.source;
  form["notes_mode"] = columns.notes_mode;
  for (std::string_view key : kContentMembers) take(form, key);
  form["flagged"] = columns.flagged;
  form["folder_id"] = columns.folder_id ? json::Value(*columns.folder_id) : json::Value(nullptr);
  form["trashed_at"] = columns.trashed_at ? json::Value(*columns.trashed_at) : json::Value(nullptr);
  return form;
}

}  // namespace

core::Meeting meeting_from_payload(const json::Value& payload, const MeetingColumns& columns) {
  if (!payload.is_object()) throw core::ValueError("The meeting payload is not an object.");
  return core::Meeting::from_dict(meeting_form(columns, [&payload](json::Value& form, std::string_view key) {
    const auto it = payload.find(key);
    if (it != payload.end()) form[std::string(key)] = *it;
  }));
}

core::Meeting meeting_from_payload(json::Value&& payload, const MeetingColumns& columns) {
  if (!payload.is_object()) throw core::ValueError("The meeting payload is not an object.");
  // A whole transcript is most of a payload: moved, never copied.
  return core::Meeting::from_dict(meeting_form(columns, [&payload](json::Value& form, std::string_view key) {
    const auto it = payload.find(key);
    if (it != payload.end()) form[std::string(key)] = std::move(*it);
  }));
}

core::Meeting with_columns(core::Meeting content, const MeetingColumns& columns) {
  content.id = columns.id;
  content.started_at = columns.started_at;
  content.ended_at = columns.ended_at;
  content.source = columns.source;
  content.notes_mode = columns.notes_mode;
  content.flagged = columns.flagged;
  content.folder_id = columns.folder_id;
  content.trashed_at = columns.trashed_at;
  return content;
}

json::Value folder_payload(const core::Folder& folder) {
  json::Value payload = json::Value::object();
  payload["name"] = folder.name;
  payload["name_revision"] = folder.name_revision ? json::Value(*folder.name_revision) : json::Value(nullptr);
  payload["name_representation"] =
      folder.name_representation ? json::Value(*folder.name_representation) : json::Value(nullptr);
  return payload;
}

core::Folder folder_from_payload(const json::Value& payload, std::string id, std::string created_at) {
  if (!payload.is_object()) throw core::ValueError("The folder payload is not an object.");
  const auto name = payload.find("name");
  if (name == payload.end()) throw core::KeyError("The folder payload has no name.");
  if (!name->is_string()) throw core::ValueError("The folder name is not text.");
  core::Folder folder{std::move(id), name->get<std::string>(), std::move(created_at), std::nullopt, std::nullopt};
  if (const auto it = payload.find("name_revision"); it != payload.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw core::ValueError("The folder name revision is not an integer.");
    folder.name_revision = it->get<std::int64_t>();
  }
  if (const auto it = payload.find("name_representation"); it != payload.end() && !it->is_null()) {
    if (!it->is_string()) throw core::ValueError("The folder name representation is not text.");
    folder.name_representation = it->get<std::string>();
  }
  return folder;
}

security::SecureBytes serialize_payload(const json::Value& payload) {
  std::string text = json::dump(payload, payload_form());
  security::SecureBytes out = security::SecureBytes::copy_of(text);
  security::zero_buffer(text);
  return out;
}

json::Value parse_payload(std::string_view bytes) {
  if (bytes.empty()) throw core::ValueError("The stored payload is empty.");
  json::Value value = json::parse_strict(bytes, bytes.size());
  if (!value.is_object()) throw core::ValueError("The stored payload is not an object.");
  return value;
}

}  // namespace elvarin::storage
