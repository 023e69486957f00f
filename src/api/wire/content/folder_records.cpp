// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/folder_records.h"

#include <ostream>

#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

namespace {

void read_name_state(const Value& object, RemoteFolder& out) {
  const Value* state = member(object, "content_state");
  if (state == nullptr || state->is_null()) return;
  const Value* folder_name = member(required_dict(state, "folder.content_state"), "folder_name");
  if (folder_name == nullptr || folder_name->is_null()) return;
  const Value& name_state = required_dict(folder_name, "folder.content_state.folder_name");
  if (const Value* revision = member(name_state, "revision"); revision != nullptr) {
    out.name_revision = bounded_int(revision, 0);
  }
  if (const Value* representation = member(name_state, "representation"); representation != nullptr) {
    if (!representation->is_string()) throw core::ValueError("folder name representation must be a string.");
    out.name_representation = representation->get<std::string>();
  }
}

}  // namespace

RemoteFolder decode_folder(const Value& value) {
  const Value& object = required_dict(&value, "folder");
  RemoteFolder out;
  out.id = required_string(member(object, "id"), "folder.id");
  const Value* name = member(object, "name");
  if (required_nullable_string(name, "folder.name")) out.name = required_string(name, "folder.name");
  out.created_at = required_string(member(object, "created_at"), "folder.created_at");
  if (const Value* envelope = member(object, "name_envelope"); envelope != nullptr && !envelope->is_null()) {
    if (!envelope->is_object()) throw core::ValueError("folder.name_envelope must be an object or null.");
    out.name_envelope = *envelope;
  }
  if (out.name.has_value() == out.name_envelope.has_value()) {
    throw core::ValueError("folder.name must have exactly one plaintext or sealed representation.");
  }
  read_name_state(object, out);
  return out;
}

RemoteFolder RemoteFolder::from_dict(const Value& value) { return decode_folder(value); }

std::vector<RemoteFolder> decode_folders_response(const Value& value) {
  const Value& object = required_dict(&value, "folder-list response");
  std::vector<RemoteFolder> out;
  for (const Value& entry : required_list(member(object, "folders"), "folders")) out.push_back(decode_folder(entry));
  return out;
}

Value RemoteFolder::to_dict() const {
  Value out = Value::object();
  out["id"] = id;
  out["name"] = name ? Value(*name) : Value();
  out["created_at"] = created_at;
  if (name_envelope) out["name_envelope"] = *name_envelope;
  return out;
}

std::ostream& operator<<(std::ostream& out, const RemoteFolder& folder) {
  out << "RemoteFolder(id='" << folder.id << "', created_at='" << folder.created_at << "', name_revision=";
  if (folder.name_revision) {
    out << *folder.name_revision;
  } else {
    out << "None";
  }
  out << ", name_representation=";
  if (folder.name_representation) {
    out << '\'' << *folder.name_representation << '\'';
  } else {
    out << "None";
  }
  return out << ')';
}

}  // namespace elvarin::api
