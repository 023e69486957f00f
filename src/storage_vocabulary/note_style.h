// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

namespace elvarin::storage {

// One cached note style (immutable value). The server is authoritative; the
// cache keeps a copy for the style pickers. Nothing here trims or checks
// limits: the cache cleans a style before storing it.
struct NoteStyle {
  std::string id;           // the server's id; a uuid7 for a local candidate
  std::string name;         // display name
  std::string text;         // the style's instructions
  bool is_default = false;  // the account's default style
  bool built_in = false;    // comes with the product, read-only
  std::string updated_at;   // ISO-8601 time of the last server change; may be empty

  friend bool operator==(const NoteStyle&, const NoteStyle&) = default;
};

}  // namespace elvarin::storage
