// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace elvarin::core {

// A user-created folder that meetings point to by id. Deleting one never
// deletes meetings; the store moves them back to the top level.
struct Folder {
  std::string id;          // a uuid7 made when the folder is created, never reused
  std::string name;        // display name: user content, kept out of printed forms
  std::string created_at;  // ISO-8601, never parsed here
  // The server's revision of the name; absent means not learned, which is
  // not the same as revision 0.
  std::optional<std::int64_t> name_revision;
  std::optional<std::string> name_representation;  // "plaintext" or "sealed"

  // {"id", "name", "created_at"} only: the name's revision and
  // representation are neither written nor read.
  json::Value to_dict() const;
  // All three keys are required; the result has no name revision or
  // representation.
  static Folder from_dict(const json::Value& form);

  // Equal when all five fields are equal (not when the dictionary forms are).
  bool operator==(const Folder&) const = default;
};

// Debug form without the name, so that printing a folder never leaks it.
std::ostream& operator<<(std::ostream& out, const Folder& folder);

}  // namespace elvarin::core
