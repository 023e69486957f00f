// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <vector>

#include "api/wire/content/folder_records.h"
#include "api/wire/content/meeting_records.h"
#include "api/wire/content/note_style_records.h"
#include "core/json/json.h"

// The incremental sync feed (mutable records).
namespace elvarin::api {

// Identifiers removed since the caller's cursor; a missing list is empty.
struct SyncDeletions {
  std::vector<std::string> meetings;
  std::vector<std::string> note_styles;
  std::vector<std::string> folders;

  static SyncDeletions from_dict(const core::json::Value& value);
  // {meetings, note_styles, folders}
  core::json::Value to_dict() const;
  friend bool operator==(const SyncDeletions&, const SyncDeletions&) = default;
};

// One page of the feed. One malformed entry fails the whole page.
struct SyncPage {
  // An opaque watermark (a uuid7) the client stores and sends back as since.
  std::string cursor;
  std::vector<RemoteMeeting> meetings;
  std::vector<NoteStyle> note_styles;
  std::vector<RemoteFolder> folders;
  SyncDeletions deleted;
  bool has_more = false;  // the caller repeats with the new cursor while true

  // The three lists and the deleted object are checked before the cursor
  // and before any entry is decoded.
  static SyncPage from_dict(const core::json::Value& value);
  // {meetings, note_styles, folders, deleted, cursor, has_more}
  core::json::Value to_dict() const;
  friend bool operator==(const SyncPage&, const SyncPage&) = default;
};

}  // namespace elvarin::api
