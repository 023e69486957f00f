// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/sync_records.h"

#include <string_view>

#include "api/wire/field_decoders.h"

namespace elvarin::api {

using namespace wire;

namespace {

std::vector<std::string> id_list(const Value& object, std::string_view key, std::string_view list_label,
                                 std::string_view entry_label) {
  std::vector<std::string> out;
  const Value* list = member(object, key);
  if (list == nullptr) return out;
  for (const Value& entry : required_list(list, list_label)) out.push_back(required_string(&entry, entry_label));
  return out;
}

// The member when present, after checking it is a list.
const Value* optional_list(const Value& object, std::string_view key) {
  const Value* list = member(object, key);
  if (list != nullptr) required_list(list, key);
  return list;
}

template <class Record>
Value to_json_list(const std::vector<Record>& records) {
  Value out = Value::array();
  for (const auto& record : records) out.push_back(record.to_dict());
  return out;
}

}  // namespace

SyncDeletions SyncDeletions::from_dict(const Value& value) {
  const Value& object = response_object(value);
  SyncDeletions out;
  out.meetings = id_list(object, "meetings", "deleted.meetings", "deleted meeting id");
  out.note_styles = id_list(object, "note_styles", "deleted.note_styles", "deleted style id");
  out.folders = id_list(object, "folders", "deleted.folders", "deleted folder id");
  return out;
}

Value SyncDeletions::to_dict() const {
  Value out = Value::object();
  out["meetings"] = meetings;
  out["note_styles"] = note_styles;
  out["folders"] = folders;
  return out;
}

SyncPage SyncPage::from_dict(const Value& value) {
  const Value& object = response_object(value);
  const Value* meetings = optional_list(object, "meetings");
  const Value* styles = optional_list(object, "note_styles");
  const Value* folders = optional_list(object, "folders");
  const Value* deleted = member(object, "deleted");
  if (deleted != nullptr) required_dict(deleted, "deleted");

  SyncPage out;
  out.cursor = required_string(member(object, "cursor"), "cursor");
  if (meetings != nullptr) {
    for (const Value& entry : *meetings) {
      out.meetings.push_back(RemoteMeeting::from_dict(required_dict(&entry, "meeting")));
    }
  }
  if (styles != nullptr) {
    for (const Value& entry : *styles) out.note_styles.push_back(NoteStyle::from_dict(entry));
  }
  if (folders != nullptr) {
    for (const Value& entry : *folders) out.folders.push_back(decode_folder(entry));
  }
  if (deleted != nullptr) out.deleted = SyncDeletions::from_dict(*deleted);
  if (const Value* has_more = member(object, "has_more"); has_more != nullptr) {
    out.has_more = required_bool(has_more, "has_more");
  }
  return out;
}

Value SyncPage::to_dict() const {
  Value out = Value::object();
  out["meetings"] = to_json_list(meetings);
  out["note_styles"] = to_json_list(note_styles);
  out["folders"] = to_json_list(folders);
  out["deleted"] = deleted.to_dict();
  out["cursor"] = cursor;
  out["has_more"] = has_more;
  return out;
}

}  // namespace elvarin::api
