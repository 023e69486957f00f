// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "ask/ask_tokens.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

namespace unicode = core::unicode;

// One notes section or one transcript segment.
struct Unit {
  std::string_view kind;
  std::int64_t index = 0;
  std::string text;
  std::size_t length = 0;  // code points
  std::optional<std::string> speaker;
  std::optional<double> start;
};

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

void add_unit(std::vector<Unit>& units, Unit unit) {
  if (is_ask_blank(unit.text)) return;
  unit.length = unicode::length(unit.text);
  units.push_back(std::move(unit));
}

std::vector<Unit> notes_units(const core::Notes& notes) {
  std::vector<Unit> units;
  add_unit(units, Unit{kNotesKind, 0, notes.summary, 0, std::nullopt, std::nullopt});
  for (std::int64_t i = 1; i < 6; ++i) {
    add_unit(units, Unit{kNotesKind, i, render_notes_section(notes, i), 0, std::nullopt, std::nullopt});
  }
  return units;
}

std::vector<Unit> transcript_units(const core::Meeting& meeting) {
  std::vector<Unit> units;
  const auto& segments = meeting.transcript.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const core::Segment& segment = segments[i];
    const auto renamed = meeting.speaker_renames.find(segment.speaker);
    std::string name = renamed != meeting.speaker_renames.end() ? renamed->second : segment.speaker;
    std::optional<std::string> speaker;
    if (!name.empty()) speaker = std::move(name);
    add_unit(units,
             Unit{kTranscriptKind, static_cast<std::int64_t>(i), segment.text, 0, std::move(speaker), segment.start});
  }
  // A start that is not a number sorts last rather than breaking the order.
  const auto key = [](const Unit& unit) {
    const double start = *unit.start;
    return std::isnan(start) ? std::numeric_limits<double>::infinity() : start;
  };
  std::stable_sort(units.begin(), units.end(), [&key](const Unit& a, const Unit& b) { return key(a) < key(b); });
  return units;
}

std::string checked_chunk_id(std::string id) {
  if (unicode::length(id) > kMaxChunkIdCodePoints) throw core::ValueError("Ask chunk id exceeds 64 code points");
  return id;
}

AskCandidate window_of(const core::Meeting& meeting, const std::string& meeting_id, const Unit& first) {
  AskCandidate window;
  window.meeting_id = meeting_id;
  window.kind = std::string(first.kind);
  window.speaker = first.speaker;
  window.start = first.start;
  window.revision = meeting.revision;
  window.meeting_started_at = meeting.started_at;
  return window;
}

std::string prefix_of(const Unit& unit) { return unit.kind == kNotesKind ? "n" : "t"; }

}  // namespace

std::string render_notes_section(const core::Notes& notes, std::int64_t section) {
  switch (section) {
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
    for (std::size_t cut = s + kWindowCodePoints; cut >= s + kMinPieceCodePoints; --cut) {
      if (is_sentence_end(text[cut - 1]) && (cut == n || is_ask_space(text[cut]))) {
        e = cut;
        break;
      }
    }
    if (e == 0) {
      for (std::size_t i = s + kWindowCodePoints - 1; i >= s + kMinPieceCodePoints; --i) {
        if (is_ask_space(text[i])) {
          e = i + 1;
          break;
        }
      }
    }
    if (e == 0) e = s + kWindowCodePoints;
    ends.push_back(e);
    s = e;
  }
  ends.push_back(n);
  return ends;
}

std::vector<AskCandidate> windows(const core::Meeting& meeting) {
  std::vector<Unit> units;
  if (meeting.notes) units = notes_units(*meeting.notes);
  std::vector<Unit> spoken = transcript_units(meeting);
  units.insert(units.end(), std::make_move_iterator(spoken.begin()), std::make_move_iterator(spoken.end()));

  const std::string meeting_id = unicode::encode(unicode::to_lower_full(unicode::decode_lenient(meeting.id)));
  std::vector<AskCandidate> out;
  std::size_t u = 0;
  while (u < units.size()) {
    const Unit& first = units[u];
    if (first.length > kWindowCodePoints) {
      const std::u32string text = unicode::decode_lenient(first.text);
      std::size_t start = 0;
      for (const std::size_t end : piece_ends(text)) {
        AskCandidate window = window_of(meeting, meeting_id, first);
        window.ranges.push_back(
            AskSourceRange{first.index, static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)});
        window.chunk_id = checked_chunk_id(prefix_of(first) + std::to_string(first.index) + ":" +
                                           std::to_string(start) + "-" + std::to_string(end));
        window.text = unicode::encode(std::u32string_view(text).substr(start, end - start));
        out.push_back(std::move(window));
        start = end;
      }
      ++u;
      continue;
    }
    AskCandidate window = window_of(meeting, meeting_id, first);
    window.text = first.text;
    window.ranges.push_back(AskSourceRange{first.index, 0, static_cast<std::int64_t>(first.length)});
    std::size_t run_length = first.length;
    std::size_t last = u;
    while (last + 1 < units.size()) {
      const Unit& next = units[last + 1];
      if (next.length > kWindowCodePoints || next.kind != first.kind || next.speaker != first.speaker ||
          run_length + 1 + next.length > kWindowCodePoints) {
        break;
      }
      window.text += '\n';
      window.text += next.text;
      window.ranges.push_back(AskSourceRange{next.index, 0, static_cast<std::int64_t>(next.length)});
      run_length += 1 + next.length;
      ++last;
    }
    std::string id = prefix_of(first) + std::to_string(first.index);
    if (last != u) id += "_" + std::to_string(units[last].index);
    window.chunk_id = checked_chunk_id(std::move(id));
    out.push_back(std::move(window));
    u = last + 1;
  }
  return out;
}

}  // namespace elvarin::ask
