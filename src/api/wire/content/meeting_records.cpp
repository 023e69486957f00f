// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/meeting_records.h"

#include <algorithm>
#include <ostream>

#include "api/wire/content/content_decoders.h"
#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

namespace {

constexpr std::array<std::string_view, 5> kNotesStatuses = {"none", "generating", "ready", "failed", "expired"};

std::optional<Value> opaque(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return *value;
}

std::ostream& print_optional(std::ostream& out, const std::optional<std::string>& text) {
  return text ? out << '\'' << *text << '\'' : out << "None";
}

}  // namespace

RemoteMeeting RemoteMeeting::from_dict(const Value& value) {
  const Value& object = response_object(value);
  RemoteMeeting out;
  if (const Value* status = member(object, "transcript_status"); status != nullptr) {
    if (!is_one_of(*status, kTranscriptStatuses)) {
      throw core::ValueError("Meeting response has an invalid transcript status.");
    }
    out.transcript_status = status->get<std::string>();
  }
  if (const Value* status = member(object, "notes_status"); status != nullptr) {
    if (!is_one_of(*status, kNotesStatuses)) throw core::ValueError("Meeting response has an invalid notes status.");
    out.notes_status = status->get<std::string>();
  }
  out.source = required_string(member(object, "source"), "meeting.source");
  if (std::find(KNOWN_MEETING_SOURCES.begin(), KNOWN_MEETING_SOURCES.end(), out.source) ==
      KNOWN_MEETING_SOURCES.end()) {
    out.source = UNKNOWN_MEETING_SOURCE;
  }
  if (const Value* renames = member(object, "speaker_renames"); renames != nullptr) {
    for (const auto& [label, name] : required_dict(renames, "speaker_renames").items()) {
      if (!name.is_string()) throw core::ValueError("speaker_renames must map strings to strings.");
      out.speaker_renames[label] = name.get<std::string>();
    }
  }
  out.id = required_string(member(object, "id"), "meeting.id");
  out.started_at = required_string(member(object, "started_at"), "meeting.started_at");
  out.created_at = required_string(member(object, "created_at"), "meeting.created_at");
  out.updated_at = required_string(member(object, "updated_at"), "meeting.updated_at");
  out.title = optional_string(member(object, "title"), "meeting.title");
  out.ended_at = optional_string(member(object, "ended_at"), "meeting.ended_at");
  out.folder_id = optional_string(member(object, "folder_id"), "meeting.folder_id");
  if (const Value* flagged = member(object, "flagged"); flagged != nullptr) {
    out.flagged = required_bool(flagged, "meeting.flagged");
  }
  out.deleted_at = optional_string(member(object, "deleted_at"), "meeting.deleted_at");
  out.title_envelope = opaque(object, "title_envelope");
  out.content_state = opaque(object, "content_state");
  out.speaker_renames_envelope = opaque(object, "speaker_renames_envelope");
  return out;
}

Value RemoteMeeting::to_dict() const {
  Value out = Value::object();
  out["id"] = id;
  out["title"] = text_or_null(title);
  out["started_at"] = started_at;
  out["ended_at"] = text_or_null(ended_at);
  out["source"] = source;
  out["transcript_status"] = transcript_status;
  out["notes_status"] = notes_status;
  out["speaker_renames"] = Value::object();
  for (const auto& [label, name] : speaker_renames) out["speaker_renames"][label] = name;
  out["folder_id"] = text_or_null(folder_id);
  out["flagged"] = flagged;
  out["deleted_at"] = text_or_null(deleted_at);
  out["created_at"] = created_at;
  out["updated_at"] = updated_at;
  return out;
}

std::ostream& operator<<(std::ostream& out, const RemoteMeeting& meeting) {
  out << "RemoteMeeting(id='" << meeting.id << "', started_at='" << meeting.started_at << "', source='"
      << meeting.source << "', created_at='" << meeting.created_at << "', updated_at='" << meeting.updated_at
      << "', title=";
  print_optional(out, meeting.title) << ", ended_at=";
  print_optional(out, meeting.ended_at) << ", transcript_status='" << meeting.transcript_status << "', notes_status='"
                                        << meeting.notes_status << "', speaker_renames={";
  const char* separator = "";
  for (const auto& [label, name] : meeting.speaker_renames) {
    out << separator << '\'' << label << "': '" << name << '\'';
    separator = ", ";
  }
  out << "}, folder_id=";
  print_optional(out, meeting.folder_id) << ", flagged=" << (meeting.flagged ? "True" : "False") << ", deleted_at=";
  print_optional(out, meeting.deleted_at) << ')';
  return out;
}

}  // namespace elvarin::api
