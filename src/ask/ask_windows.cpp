// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_windows.h"

#include <string_view>
#include <utility>

#include "ask/ask_tokens.h"
#include "ask/ask_window_plan.h"

namespace elvarin::ask {
namespace {

// Renders notes sections as plain text and chooses where an overlong text is cut. The window
// planner calls both steps while it is being built, and windows() then expands each planned window
// into a full candidate, in planned order.
bool is_sentence_end(char32_t c) noexcept {
  return c == U'.' || c == U'!' || c == U'?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string render_action_items(const std::vector<core::ActionItem>& items) {
  std::vector<std::string> lines;
  lines.reserve(items.size());
  for (const core::ActionItem& item : items) {
    std::string line = item.description;
    // Absent and empty fields are both skipped, so an item reads "Send draft — Ops (Friday)", or
    // just "Send draft" with neither.
    if (item.owner && !item.owner->empty()) line += " \u2014 " + *item.owner;
    if (item.due && !item.due->empty()) line += " (" + *item.due + ")";
    lines.push_back(std::move(line));
  }
  return join_lines(lines);
}

std::string render_questions(const std::vector<core::QA>& entries) {
  std::vector<std::string> lines;
  for (const core::QA& entry : entries) {
    lines.push_back("Q: " + entry.question);
    if (entry.answer && !entry.answer->empty()) lines.push_back("A: " + *entry.answer);
  }
  return join_lines(lines);
}

}  // namespace

std::string render_notes_section(const core::Notes& notes, std::int64_t section) {
  switch (section) {
    // The section number also becomes the unit index and so part of the chunk id; renumbering the
    // cases would change existing ids.
    case 0:
      return notes.summary;
    case 1:
      return join_lines(notes.key_points);
    case 2:
      return render_action_items(notes.action_items);
    case 3:
      return join_lines(notes.decisions);
    case 4:
      return render_questions(notes.questions_and_answers);
    case 5:
      return join_lines(notes.follow_ups);
    default:
      return {};
  }
}

std::vector<std::size_t> piece_ends(std::u32string_view text) {
  std::vector<std::size_t> ends;
  const std::size_t n = text.size();
  std::size_t s = 0;
  while (n - s > kWindowCodePoints) {
    std::size_t e = 0;
    // Tries the longest piece first, where cut is one past its last character. More than 1600 code
    // points remain here, so text[cut] is in range.
    for (std::size_t cut = s + kWindowCodePoints; cut >= s + kMinPieceCodePoints; --cut) {
      if (is_sentence_end(text[cut - 1]) && (cut == n || is_ask_space(text[cut]))) {
        e = cut;
        break;
      }
    }
    if (e == 0) {
      // The white space stays at the end of this piece, whereas after a sentence end it opens the
      // next one.
      for (std::size_t i = s + kWindowCodePoints - 1; i >= s + kMinPieceCodePoints; --i) {
        if (is_ask_space(text[i])) {
          e = i + 1;
          break;
        }
      }
    }
    // Every path moves on by at least 800 code points, so the loop ends.
    if (e == 0) e = s + kWindowCodePoints;
    ends.push_back(e);
    s = e;
  }
  // The last piece may be short: 2000 code points with no break give ends 1600 and 2000. An empty
  // text gives the single end 0.
  ends.push_back(n);
  return ends;
}

std::vector<AskCandidate> windows(const core::Meeting& meeting) {
  const MeetingWindows plan(meeting);
  std::vector<AskCandidate> out;
  out.reserve(plan.windows().size());
  for (const PlannedWindow& window : plan.windows()) out.push_back(plan.candidate(window));
  return out;
}

}  // namespace elvarin::ask
