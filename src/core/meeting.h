// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/notes.h"
#include "core/transcript.h"

namespace elvarin::core {

// Service-tier provenance of generated notes. The dictionary form always has
// exactly these two keys.
struct NotesUsage {
  std::optional<std::string> requested_service_tier;
  std::optional<std::string> service_tier;

  bool operator==(const NotesUsage&) const = default;
};

// One stored meeting: a plain value record. Times are ISO-8601 text as their
// writers produced them; nothing here parses them. The first eight fields
// have no meaningful default and every builder sets them.
struct Meeting {
  std::string id;  // a uuid7 for meetings this client records
  std::string title;
  std::string started_at;
  std::string ended_at;
  std::string source;      // capture source tag
  std::string notes_mode;  // "cloud" for every meeting this client builds
  Transcript transcript;
  std::optional<Notes> notes;  // absent until generated
  // Speaker label as transcribed -> display name the user chose.
  std::map<std::string, std::string> speaker_renames;
  bool flagged = false;
  std::optional<std::string> folder_id;   // absent: the top-level "All Meetings" view
  std::optional<std::string> trashed_at;  // absent: active
  std::optional<std::string> transcript_provider;
  std::optional<std::string> notes_model;
  std::optional<NotesUsage> notes_usage;
  std::optional<std::string> notes_style_id;
  std::optional<std::string> notes_generated_at;
  std::optional<std::string> server_updated_at;
  std::optional<std::int64_t> revision;       // the server's content revision
  std::optional<std::string> representation;  // "plaintext" or "sealed"

  // All 20 fields in declaration order, null for absent values. The result
  // shares nothing with the record.
  json::Value to_dict() const;

  // Requires "id", "title", "started_at", "ended_at", "source", "notes_mode"
  // and "transcript"; a missing one is a core::KeyError. Every other key may
  // be missing or null. "flagged" is read as a truth value (so the string
  // "false" is true). "notes_usage" is read leniently for older cached rows:
  // anything but an object is absent, and of an object only the two string
  // members are kept. Values of the wrong type for the record (a title that
  // is not text, a revision that is not an integer) are a core::ValueError:
  // the record is unreadable either way.
  static Meeting from_dict(const json::Value& form);
  // The same, taking the transcript's texts out of `form`.
  static Meeting from_dict(json::Value&& form);

  bool operator==(const Meeting&) const = default;
};

}  // namespace elvarin::core
