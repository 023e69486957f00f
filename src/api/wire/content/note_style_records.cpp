// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/note_style_records.h"

#include "api/wire/field_decoders.h"

namespace elvarin::api {

using namespace wire;

NoteStyle NoteStyle::from_dict(const Value& value) {
  const Value& object = required_dict(&value, "note style");
  NoteStyle out;
  out.id = required_string(member(object, "id"), "style.id");
  out.name = required_string(member(object, "name"), "style.name");
  out.instructions = required_string(member(object, "instructions"), "style.instructions");
  out.updated_at = required_string(member(object, "updated_at"), "style.updated_at");
  out.is_default = required_bool(member(object, "is_default"), "style.is_default");
  out.built_in = required_bool(member(object, "built_in"), "style.built_in");
  return out;
}

Value NoteStyle::to_dict() const {
  Value out = Value::object();
  out["id"] = id;
  out["name"] = name;
  out["instructions"] = instructions;
  out["is_default"] = is_default;
  out["built_in"] = built_in;
  out["updated_at"] = updated_at;
  return out;
}

storage::NoteStyle NoteStyle::to_local() const {
  return storage::NoteStyle{id, name, instructions, is_default, built_in, updated_at};
}

std::vector<NoteStyle> decode_note_styles_response(const Value& value) {
  const Value& object = required_dict(&value, "note-style-list response");
  std::vector<NoteStyle> out;
  for (const Value& entry : required_list(member(object, "styles"), "styles")) {
    out.push_back(NoteStyle::from_dict(entry));
  }
  return out;
}

NoteStyleDraft NoteStyleDraft::from_dict(const Value& value) {
  const Value& object = response_object(value);
  NoteStyleDraft out;
  out.name = required_string(member(object, "name"), "draft.name");
  out.instructions = required_string(member(object, "instructions"), "draft.instructions");
  out.model = required_string(member(object, "model"), "draft.model");
  return out;
}

}  // namespace elvarin::api
