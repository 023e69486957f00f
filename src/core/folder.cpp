// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/folder.h"

#include <ostream>

#include "core/record_fields.h"

namespace elvarin::core {

namespace rf = record_fields;

// A round trip through from_dict drops what is not written here: a folder with name_revision 3
// comes back with none, so operator== finds the two unequal.
json::Value Folder::to_dict() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["name"] = name;
  out["created_at"] = created_at;
  return out;
}

Folder Folder::from_dict(const json::Value& form) {
  constexpr std::string_view kRecord = "Folder";
  // Checked before the lookups below, which need an object to find their keys in.
  rf::expect_object(form, kRecord);
  Folder out;
  out.id = rf::text(rf::required(form, kRecord, "id"), kRecord, "id");
  out.name = rf::text(rf::required(form, kRecord, "name"), kRecord, "name");
  out.created_at = rf::text(rf::required(form, kRecord, "created_at"), kRecord, "created_at");
  return out;
}

std::ostream& operator<<(std::ostream& out, const Folder& folder) {
  out << "Folder(id=" << folder.id << ", created_at=" << folder.created_at << ", name_revision=";
  // Tests whether a revision is present, not its value, so revision 0 prints as 0 and only an
  // absent one as None.
  if (folder.name_revision) {
    out << *folder.name_revision;
  } else {
    out << "None";
  }
  out << ", name_representation=" << folder.name_representation.value_or("None") << ")";
  return out;
}

}  // namespace elvarin::core
