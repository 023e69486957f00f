// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <vector>

#include "core/json/json.h"
#include "storage_vocabulary/note_style.h"

// Note styles as the server stores them.
namespace elvarin::api {

// A server note style (mutable record). Built-in styles come from the same
// route with built_in true and cannot be changed.
struct NoteStyle {
  std::string id;  // a uuid7
  std::string name;
  std::string instructions;  // free text placed ahead of the generation prompt
  std::string updated_at;
  bool is_default = false;  // the account's default style
  bool built_in = false;

  // Requires an object (label "note style") with every member.
  static NoteStyle from_dict(const core::json::Value& value);
  // {id, name, instructions, is_default, built_in, updated_at}
  core::json::Value to_dict() const;
  // The cached form; its text is the instructions.
  storage::NoteStyle to_local() const;
  friend bool operator==(const NoteStyle&, const NoteStyle&) = default;
};

// The note-style list answer. A missing or malformed list fails rather than
// being taken for an authoritative empty list.
std::vector<NoteStyle> decode_note_styles_response(const core::json::Value& value);

// An editable generated draft (immutable), never saved by itself.
struct NoteStyleDraft {
  std::string name;
  std::string instructions;
  std::string model;

  static NoteStyleDraft from_dict(const core::json::Value& value);
  friend bool operator==(const NoteStyleDraft&, const NoteStyleDraft&) = default;
};

}  // namespace elvarin::api
