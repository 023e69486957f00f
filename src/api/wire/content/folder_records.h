// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace elvarin::api {

// A folder as the server returns it (immutable record): its name has exactly
// one representation, plaintext or a sealed envelope. Opening a sealed name
// needs the folder's trusted identity and custody and happens elsewhere.
struct RemoteFolder {
  std::string id;
  std::optional<std::string> name;  // non-empty when present
  std::string created_at;
  std::optional<core::json::Value> name_envelope;  // an object, kept untouched
  // From content_state.folder_name; absent means unknown, never zero.
  std::optional<std::int64_t> name_revision;
  std::optional<std::string> name_representation;

  // As decode_folder.
  static RemoteFolder from_dict(const core::json::Value& value);
  // id, name, created_at; name_envelope only when present.
  core::json::Value to_dict() const;
  friend bool operator==(const RemoteFolder&, const RemoteFolder&) = default;
};

// One folder: an object (label "folder") with exactly one of name and name_envelope.
RemoteFolder decode_folder(const core::json::Value& value);
// The folder-list answer: an object whose folders member is a required list.
std::vector<RemoteFolder> decode_folders_response(const core::json::Value& value);

// Printed form without the name and the envelope.
std::ostream& operator<<(std::ostream& out, const RemoteFolder& folder);

}  // namespace elvarin::api
