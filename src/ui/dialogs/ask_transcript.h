// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/wire/content/search_records.h"
#include "ask/ask_outcome.h"
#include "ui_kit/theme.h"

namespace elvarin::ui {

// One source under an answer, from either path: the protected path's mapped
// citation (local label) or the server's own (its title).
struct AskShownCitation {
  std::string citation_id;
  std::string meeting_id;
  std::string meeting_label;  // empty on the plaintext path
  std::string meeting_title;  // empty on the protected path
  std::string kind;
  std::string excerpt;
  std::optional<std::string> speaker;
  std::optional<double> start;

  static AskShownCitation from(const ask::AskCitation& citation);
  static AskShownCitation from(const api::RemoteAskCitation& citation);
  bool operator==(const AskShownCitation&) const = default;
};

// One turn of the chat; `role` is "user" or "assistant".
struct AskTurn {
  std::string role;
  std::string content;
  std::vector<AskShownCitation> citations;
};

inline constexpr std::string_view kAskLinkScheme = "elvarin-meeting";

// The local meeting label, else the server's title, else "Untitled meeting".
std::string citation_meeting_label(const AskShownCitation& citation);
// "Speaker · 01:02" for a transcript, "Notes", or "Title" for anything else.
std::string citation_source_label(const AskShownCitation& citation);

// "elvarin-meeting://open/" and the id with every byte outside the
// unreserved set percent-encoded, so "/" and "?" stay inside the path.
std::string citation_link(std::string_view meeting_id);
// The meeting id of a citation link: the path after its "/", percent-decoded;
// none for another scheme or an empty id. `encoded_path` is the path as it
// stands in the link, still percent-encoded.
std::optional<std::string> citation_link_meeting_id(std::string_view scheme, std::string_view encoded_path);

// The whole chat as one HTML document in the palette's colours (light when
// none). Every text inserted is escaped; nothing of a turn is read as markup.
std::string render_ask_transcript(const std::vector<AskTurn>& messages, const Palette* palette = nullptr);

// The plaintext path's empty chat: heading, line and two example questions
// of the scope.
std::string render_ask_empty_chat(std::string_view scope, const Palette* palette = nullptr);

}  // namespace elvarin::ui
