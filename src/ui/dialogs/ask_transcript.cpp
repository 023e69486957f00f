// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/ask_transcript.h"

#include <fmt/format.h>

#include "meeting_logic/notes_html.h"
#include "meeting_logic/timestamp.h"

namespace elvarin::ui {
namespace {

constexpr std::string_view kLinkPrefix = "elvarin-meeting://open/";

// Escaped for the transcript's rich text, line breaks kept.
std::string escaped(std::string_view text) {
  const std::string html = meeting_logic::html_escape(text);
  std::string out;
  out.reserve(html.size());
  for (const char c : html) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string style_sheet(const Palette& p) {
  using T = Token;
  return fmt::format(
      "body {{ font-size: 14px; color: {0}; }}\n"
      ".turn {{ margin: 12px 0; }}\n"
      ".user {{ background: {1}; color: {0}; margin-left: 40px; }}\n"
      ".assistant {{ color: {0}; margin-right: 16px; }}\n"
      ".source {{ margin: 8px 0 16px; color: {2}; }}\n"
      "a {{ color: {2}; text-decoration: none; }}\n"
      ".meta {{ font-size: 11px; color: {3}; }}\n",
      p[T::textPrimary], p[T::accentSoft], p[T::accent], p[T::textSecondary]);
}

std::string document(const Palette* palette, std::string_view body) {
  const Palette& p = palette != nullptr ? *palette : ui::palette("light");
  return fmt::format("<html><head><style>{}</style></head><body>{}</body></html>", style_sheet(p), body);
}

}  // namespace

AskShownCitation AskShownCitation::from(const ask::AskCitation& c) {
  return {c.citation_id, c.meeting_id, c.meeting_label, {}, c.kind, c.excerpt, c.speaker, c.start};
}

AskShownCitation AskShownCitation::from(const api::RemoteAskCitation& c) {
  return {c.citation_id, c.meeting_id, {}, c.meeting_title, c.kind, c.excerpt, c.speaker, c.start};
}

std::string citation_meeting_label(const AskShownCitation& citation) {
  if (!citation.meeting_label.empty()) return citation.meeting_label;
  if (!citation.meeting_title.empty()) return citation.meeting_title;
  return std::string(api::kUntitledMeeting);
}

std::string citation_source_label(const AskShownCitation& citation) {
  if (citation.kind == "transcript") {
    std::string label = citation.speaker && !citation.speaker->empty() ? *citation.speaker : "Transcript";
    if (citation.start) label += " · " + meeting_logic::format_timestamp(*citation.start);
    return label;
  }
  return citation.kind == "notes" ? "Notes" : "Title";
}

std::string citation_link(std::string_view meeting_id) {
  std::string out(kLinkPrefix);
  for (const char c : meeting_id) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::optional<std::string> citation_link_meeting_id(std::string_view scheme, std::string_view encoded_path) {
  if (scheme != kAskLinkScheme) return std::nullopt;
  if (!encoded_path.empty() && encoded_path.front() == '/') encoded_path.remove_prefix(1);
  std::string id;
  for (std::size_t i = 0; i < encoded_path.size(); ++i) {
    if (encoded_path[i] == '%' && i + 2 < encoded_path.size() && hex_value(encoded_path[i + 1]) >= 0 &&
        hex_value(encoded_path[i + 2]) >= 0) {
      id += static_cast<char>(hex_value(encoded_path[i + 1]) * 16 + hex_value(encoded_path[i + 2]));
      i += 2;
    } else {
      id += encoded_path[i];
    }
  }
  if (id.empty()) return std::nullopt;
  return id;
}

std::string render_ask_transcript(const std::vector<AskTurn>& messages, const Palette* palette) {
  std::string body;
  for (const AskTurn& turn : messages) {
    const bool user = turn.role == "user";
    body += fmt::format("<p class=\"turn {}\">{}</p>", user ? "user" : "assistant", escaped(turn.content));
    if (user) continue;
    for (const AskShownCitation& citation : turn.citations) {
      body +=
          fmt::format("<p class=\"source\"><a href=\"{}\"><b>[{}] {}</b> <span class=\"meta\">{}</span><br>{}</a></p>",
                      escaped(citation_link(citation.meeting_id)), escaped(citation.citation_id),
                      escaped(citation_meeting_label(citation)), escaped(citation_source_label(citation)),
                      escaped(citation.excerpt));
    }
  }
  return document(palette, body);
}

std::string render_ask_empty_chat(std::string_view scope, const Palette* palette) {
  const bool meeting = scope == "meeting";
  const std::string_view first = meeting ? "What were the key decisions?" : "What commitments did I make recently?";
  const std::string_view second =
      meeting ? "What action items and owners were mentioned?" : "What follow-ups are still open?";
  return document(palette, fmt::format("<p class=\"turn assistant\"><b>Grounded in Your Meetings</b></p>"
                                       "<p class=\"turn assistant\">Ask about decisions, action items, risks, people, "
                                       "or something you missed.</p>"
                                       "<p class=\"meta\">{}<br>{}</p>",
                                       first, second));
}

}  // namespace elvarin::ui
