// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/notes_html.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "core/unicode.h"

namespace elvarin::meeting_logic {
namespace {

struct Colours {
  std::string text_primary;
  std::string text_secondary;
  std::string accent;
  std::string accent_soft;
};

bool is_hex_colour(std::string_view value) {
  if (value.size() != 4 && value.size() != 7 && value.size() != 9) return false;
  if (value.front() != '#') return false;
  return std::all_of(value.begin() + 1, value.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string colour(const NotesPalette& palette, std::string_view token, std::string_view fallback) {
  const auto found = palette.find(token);
  if (found != palette.end() && is_hex_colour(found->second)) return found->second;
  return std::string(fallback);
}

Colours colours_of(const NotesPalette& palette) {
  return {colour(palette, "textPrimary", "#1A1A1A"), colour(palette, "textSecondary", "#5A6673"),
          colour(palette, "accent", "#2563EB"), colour(palette, "accentSoft", "#DBE7FF")};
}

bool has_text(const std::optional<std::string>& value) { return value && !value->empty(); }

void heading(std::string& out, std::string_view text) { out += fmt::format("<h2>{}</h2>", html_escape(text)); }

void bullet_list(std::string& out, std::string_view title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  heading(out, title);
  out += "<ul>";
  for (const auto& item : items) out += fmt::format("<li>{}</li>", html_escape(item));
  out += "</ul>";
}

// The quiet small span that follows a name or a question.
std::string caption_span(const Colours& colours, std::string_view text) {
  return fmt::format("<span style=\"color:{}; font-size:12px;\">{}</span>", colours.text_secondary, html_escape(text));
}

void action_items(std::string& out, const Colours& colours, const std::vector<core::ActionItem>& items) {
  if (items.empty()) return;
  heading(out, "Action Items");
  for (const auto& item : items) {
    out += "<p style=\"margin:4px 0 4px 0;\">\u2610 ";
    out += html_escape(item.description);
    if (has_text(item.owner)) {
      out += fmt::format("&nbsp;<span style=\"background-color:{}; color:{}; font-weight:600;\">{}</span>",
                         colours.accent_soft, colours.text_primary, html_escape(*item.owner));
    }
    if (has_text(item.due)) out += " " + caption_span(colours, "due " + *item.due);
    out += "</p>";
  }
}

void exchanges(std::string& out, const Colours& colours, const std::vector<core::QA>& items) {
  if (items.empty()) return;
  heading(out, "Q&A");
  for (const auto& qa : items) {
    out += fmt::format("<p><span style=\"font-weight:600;\">{}</span>", html_escape(qa.question));
    if (has_text(qa.asked_by)) out += " " + caption_span(colours, "\u2014 " + *qa.asked_by);
    out += "</p>";
    if (has_text(qa.answer)) {
      out += "<p style=\"margin-left:16px;\">" + html_escape(*qa.answer);
      if (has_text(qa.answered_by)) out += " " + caption_span(colours, "\u2014 " + *qa.answered_by);
      out += "</p>";
    } else {
      out += fmt::format("<p style=\"margin-left:16px; color:{};\">Left open</p>", colours.text_secondary);
    }
  }
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string notes_to_html(const core::Notes& notes, const NotesPalette& palette) {
  const Colours colours = colours_of(palette);
  std::string out = fmt::format(
      "<html><head><style>"
      "body {{ font-size:14px; color:{}; }} "
      "h2 {{ font-size:15px; font-weight:600; margin:20px 0 6px 0; }} "
      "p {{ margin:0 0 10px 0; }} "
      "li {{ margin:4px 0 4px 0; }} "
      "ul {{ margin-top:0; margin-bottom:10px; }}"
      "</style></head><body>",
      colours.text_primary);

  const std::string summary = core::unicode::trim(notes.summary);
  if (!summary.empty()) {
    heading(out, "Summary");
    out += "<p>" + html_escape(summary) + "</p>";
  }
  bullet_list(out, "Key Points", notes.key_points);
  action_items(out, colours, notes.action_items);
  bullet_list(out, "Decisions", notes.decisions);
  exchanges(out, colours, notes.questions_and_answers);
  bullet_list(out, "Follow-ups", notes.follow_ups);
  if (!notes.participants.empty()) {
    heading(out, "Participants");
    std::string names;
    for (const auto& name : notes.participants) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    out += "<p>" + html_escape(names) + "</p>";
  }
  out += "</body></html>";
  return out;
}

}  // namespace elvarin::meeting_logic
