// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::api {

// The source tag a meeting gets when the server names one this client does not know.
inline constexpr std::string_view UNKNOWN_MEETING_SOURCE = "unknown";
inline constexpr std::array<std::string_view, 9> KNOWN_MEETING_SOURCES = {
    "ios-mic", "android-mic", "mac-mic", "mac-system", "mac-dual", "win-mic", "win-loopback", "win-dual", "import"};

// A meeting as the server returns it, without its transcript or notes (read
// separately), so that a sync page of hundreds of meetings stays small.
// Mutable record; times are ISO-8601 text, never parsed here.
struct RemoteMeeting {
  std::string id;  // the client-generated uuid7
  std::string started_at;
  std::string source;  // a known source or UNKNOWN_MEETING_SOURCE
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> title;           // absent until one is set
  std::optional<std::string> ended_at;        // absent while recording
  std::string transcript_status = "pending";  // pending, streaming, final, failed, expired
  std::string notes_status = "none";          // none, generating, ready, failed, expired
  // Display-time label overrides; they never change the transcript.
  std::map<std::string, std::string> speaker_renames;
  std::optional<std::string> folder_id;  // absent for the top-level view
  bool flagged = false;
  std::optional<std::string> deleted_at;  // present: in the server's Trash
  // Carried verbatim for the sealed-metadata and sync code: presence is no
  // evidence of content, absence no authoritative absence. A JSON null
  // counts as absent.
  std::optional<core::json::Value> title_envelope;
  std::optional<core::json::Value> content_state;
  std::optional<core::json::Value> speaker_renames_envelope;

  // The two statuses, the source and the rename map are checked first.
  static RemoteMeeting from_dict(const core::json::Value& value);
  // id, title, started_at, ended_at, source, transcript_status, notes_status,
  // speaker_renames, folder_id, flagged, deleted_at, created_at, updated_at;
  // null for absent values; the three opaque members are not written.
  core::json::Value to_dict() const;
  friend bool operator==(const RemoteMeeting&, const RemoteMeeting&) = default;
};

// Printed form without the three opaque members.
std::ostream& operator<<(std::ostream& out, const RemoteMeeting& meeting);

}  // namespace elvarin::api
