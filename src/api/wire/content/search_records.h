// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/wire/content/notes_records.h"
#include "core/json/json.h"

// Cloud search and Ask over the signed-in account's retained meetings
// (immutable records). One malformed hit or citation fails the whole answer.
namespace elvarin::api {

// The title a hit or citation gets when the server sends none.
inline constexpr std::string_view kUntitledMeeting = "Untitled meeting";

// One ranked match.
struct RemoteMeetingSearchHit {
  std::string meeting_id;
  std::string meeting_title;  // may be empty
  std::string started_at;
  std::string kind;     // "notes", "title" or "transcript"
  std::string snippet;  // may be empty
  std::optional<std::string> speaker;
  std::optional<double> start;  // seconds

  // The kind is checked first.
  static RemoteMeetingSearchHit from_dict(const core::json::Value& value);
  friend bool operator==(const RemoteMeetingSearchHit&, const RemoteMeetingSearchHit&) = default;
};

struct RemoteMeetingSearchPage {
  std::string query;
  std::vector<RemoteMeetingSearchHit> hits;
  std::optional<std::int64_t> next_offset;  // absent: no further page

  static RemoteMeetingSearchPage from_dict(const core::json::Value& value);
  friend bool operator==(const RemoteMeetingSearchPage&, const RemoteMeetingSearchPage&) = default;
};

// One source the server mapped into a grounded answer.
struct RemoteAskCitation {
  std::string citation_id;
  std::string meeting_id;
  std::string meeting_title;
  std::string started_at;
  std::string kind;  // "notes", "title" or "transcript"
  std::string excerpt;
  std::optional<std::string> speaker;
  std::optional<double> start;  // seconds

  static RemoteAskCitation from_dict(const core::json::Value& value);
  friend bool operator==(const RemoteAskCitation&, const RemoteAskCitation&) = default;
};

struct RemoteAskResponse {
  std::string answer;
  std::vector<RemoteAskCitation> citations;
  bool insufficient_evidence = false;
  std::vector<std::string> follow_up_questions;
  std::optional<std::string> model;
  std::optional<GenerationUsage> usage;

  // The answer text, the citations list, the follow-up list and the usage
  // kind are checked before any citation is decoded.
  static RemoteAskResponse from_dict(const core::json::Value& value);
  friend bool operator==(const RemoteAskResponse&, const RemoteAskResponse&) = default;
};

}  // namespace elvarin::api
