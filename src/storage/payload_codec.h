// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder.h"
#include "core/json/json.h"
#include "core/meeting.h"
#include "security/secure_bytes.h"

namespace elvarin::storage {

// The readable columns of a meeting row: what lists order and filter by.
struct MeetingColumns {
  std::string id;
  std::string started_at;
  std::string ended_at;
  std::string source;
  std::string notes_mode;
  bool flagged = false;
  std::optional<std::string> folder_id;
  std::optional<std::string> trashed_at;

  static MeetingColumns of(const core::Meeting& meeting);
};

// The encrypted part of a meeting: the twelve content members, in their
// stored order.
core::json::Value meeting_payload(const core::Meeting& meeting);
// Rebuilds a meeting from a decrypted payload and the row's readable
// columns. "title" and "transcript" are required; a payload that is not an
// object, or whose members have the wrong types, is a ValueError (KeyError
// for a missing required member).
core::Meeting meeting_from_payload(const core::json::Value& payload, const MeetingColumns& columns);
// The same, taking the payload's members instead of copying them.
core::Meeting meeting_from_payload(core::json::Value&& payload, const MeetingColumns& columns);
// A meeting's content as read from its payload alone (the record
// meeting_from_payload gives for empty columns), completed with the row's
// readable columns.
core::Meeting with_columns(core::Meeting content, const MeetingColumns& columns);

core::json::Value folder_payload(const core::Folder& folder);
// "name" is required (KeyError), "name_revision" an integer or null,
// "name_representation" text or null (ValueError otherwise).
core::Folder folder_from_payload(const core::json::Value& payload, std::string id, std::string created_at);

// The byte form every payload is encrypted from: ", " and ": ", member order
// kept, non-ASCII written as UTF-8. The buffer wipes itself.
security::SecureBytes serialize_payload(const core::json::Value& payload);
// Any JSON object; ValueError for anything else.
core::json::Value parse_payload(std::string_view bytes);

}  // namespace elvarin::storage
