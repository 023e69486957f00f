// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_window_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ask/ask_tokens.h"
#include "ask/ask_windows.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

namespace unicode = core::unicode;

// Cuts one meeting into windows of text without copying that text. The constructor turns the notes
// sections and transcript segments into units, puts the transcript in time order, then plan()
// groups neighbouring units or splits long ones. Each window holds just unit positions and code
// point offsets; text_of, chunk_id and candidate turn these into text, an id or a full record on
// demand. All of them index into units_, so a window is meaningful only with the object that
// planned it.
bool same_speaker(const std::string* a, const std::string* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// Both kinds number their units from 0, so the prefix is what keeps the ids "n3" and "t3" apart.
std::string_view prefix_of(const WindowUnit& unit) { return unit.notes ? "n" : "t"; }

bool continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// unicode::length without a library call per code point: ASCII and the
// well-formed two- and three-byte forms that need no range check are
// counted here, and the rest from the first other byte on is left to
// unicode::length.
std::size_t code_points(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t i = 0;
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    // Eight ASCII bytes at a time; most text is mostly ASCII.
    if (i + 8 <= text.size()) {
      // The mask tests the top bit of all eight bytes at once, so the byte order of the machine
      // does not matter. memcpy allows a read from an unaligned position.
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof(word));
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        count += 8;
        continue;
      }
    }
    const unsigned char b = byte(i);
    if (b < 0x80) {
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() && continuation(byte(i + 1))) {
      // C0 and C1 are left out because they could only start overlong forms. E0 and ED are missing
      // from the next test because their second byte has a narrower range than other lead bytes
      // allow.
      i += 2;
    } else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && i + 2 < text.size() &&
               continuation(byte(i + 1)) && continuation(byte(i + 2))) {
      i += 3;
    } else {
      return count + unicode::length(text.substr(i));
    }
    ++count;
  }
  return count;
}

}  // namespace

MeetingWindows::MeetingWindows(const core::Meeting& meeting)
    : meeting_(meeting), meeting_id_(unicode::encode(unicode::to_lower_full(unicode::decode_lenient(meeting.id)))) {
  if (meeting.notes) {
    rendered_notes_[0] = meeting.notes->summary;
    for (std::int64_t i = 0; i < 6; ++i) {
      // Each string is filled before add_unit takes a view of it and is not changed afterwards, so
      // the view in the unit stays valid.
      if (i > 0) rendered_notes_[static_cast<std::size_t>(i)] = render_notes_section(*meeting.notes, i);
      add_unit(true, i, rendered_notes_[static_cast<std::size_t>(i)], nullptr, 0.0);
    }
  }
  // Blank sections add no unit, so this can be anything from 0 to 6.
  const std::size_t notes = units_.size();
  const auto& segments = meeting.transcript.segments;
  units_.reserve(notes + segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const core::Segment& segment = segments[i];
    const auto renamed = meeting.speaker_renames.find(segment.speaker);
    const std::string* name = renamed != meeting.speaker_renames.end() ? &renamed->second : &segment.speaker;
    // The index is the segment's stored position. It stays with the unit through the sort, so ids
    // and ranges still point into the meeting as stored.
    add_unit(false, static_cast<std::int64_t>(i), segment.text, name->empty() ? nullptr : name, segment.start);
  }
  // A start that is not a number sorts last rather than breaking the order.
  const auto key = [](const WindowUnit& unit) {
    const double start = unit.start;
    return std::isnan(start) ? std::numeric_limits<double>::infinity() : start;
  };
  const auto earlier = [&key](const WindowUnit& a, const WindowUnit& b) { return key(a) < key(b); };
  // Sorting starts after the notes, which keep their section order. The stable sort leaves
  // segments with equal starts in stored order.
  const auto spoken = units_.begin() + static_cast<std::ptrdiff_t>(notes);
  // Segments are nearly always stored in time order already.
  if (!std::is_sorted(spoken, units_.end(), earlier)) std::stable_sort(spoken, units_.end(), earlier);
  plan();
}

void MeetingWindows::add_unit(bool notes, std::int64_t index, std::string_view text, const std::string* speaker,
                              double start) {
  // A dropped unit leaves a gap in the indexes but does not split a run: two segments by one
  // speaker with a blank one between them can still share a window.
  if (is_ask_blank(text)) return;
  units_.push_back(WindowUnit{index, text, code_points(text), speaker, start, notes});
}

void MeetingWindows::plan() {
  std::size_t u = 0;
  while (u < units_.size()) {
    const WindowUnit& first = units_[u];
    if (first.length > kWindowCodePoints) {
      std::size_t start = 0;
      // The ends are offsets into the leniently decoded text, so text_of must decode the same way
      // before it cuts.
      for (const std::size_t end : piece_ends(unicode::decode_lenient(first.text))) {
        windows_.push_back(
            PlannedWindow{static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(u), true, start, end, end - start});
        start = end;
      }
      ++u;
      continue;
    }
    // Grows the run greedily. The extra 1 is the newline that text_of puts between units: 700 and
    // 800 make 1501, a further 98 gives exactly 1600 and fits, while 99 would start a new window.
    std::size_t run_length = first.length;
    std::size_t last = u;
    while (last + 1 < units_.size()) {
      const WindowUnit& next = units_[last + 1];
      if (next.length > kWindowCodePoints || next.notes != first.notes || !same_speaker(next.speaker, first.speaker) ||
          run_length + 1 + next.length > kWindowCodePoints) {
        break;
      }
      run_length += 1 + next.length;
      ++last;
    }
    windows_.push_back(
        PlannedWindow{static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(last), false, 0, 0, run_length});
    u = last + 1;
  }
}

void MeetingWindows::text_of(const PlannedWindow& window, std::string& out) const {
  out.clear();
  if (window.piece) {
    const std::u32string text = unicode::decode_lenient(units_[window.first].text);
    out = unicode::encode(std::u32string_view(text).substr(window.piece_start, window.piece_end - window.piece_start));
    return;
  }
  for (std::size_t u = window.first; u <= window.last; ++u) {
    // This newline is counted in the planned length but belongs to no unit, so no source range
    // covers it.
    if (u > window.first) out += '\n';
    out += units_[u].text;
  }
}

std::string MeetingWindows::chunk_id(const PlannedWindow& window) const {
  const WindowUnit& first = units_[window.first];
  std::string id(prefix_of(first));
  // Gives "n0" for a single unit, "t3_5" for a run and "t12:0-1600" for a piece. After sorting by
  // time the second index of a run can be smaller than the first.
  id += std::to_string(first.index);
  if (window.piece) {
    id += ':';
    id += std::to_string(window.piece_start);
    id += '-';
    id += std::to_string(window.piece_end);
  } else if (window.last != window.first) {
    id += '_';
    id += std::to_string(units_[window.last].index);
  }
  if (unicode::length(id) > kMaxChunkIdCodePoints) throw core::ValueError("Ask chunk id exceeds 64 code points");
  return id;
}

AskCandidate MeetingWindows::candidate(const PlannedWindow& window) const {
  const WindowUnit& first = units_[window.first];
  AskCandidate out;
  out.meeting_id = meeting_id_;
  out.kind = std::string(first.kind());
  if (window.piece) {
    out.ranges.push_back(AskSourceRange{first.index, static_cast<std::int64_t>(window.piece_start),
                                        static_cast<std::int64_t>(window.piece_end)});
  } else {
    out.ranges.reserve(window.last - window.first + 1);
    for (std::size_t u = window.first; u <= window.last; ++u) {
      out.ranges.push_back(AskSourceRange{units_[u].index, 0, static_cast<std::int64_t>(units_[u].length)});
    }
  }
  out.chunk_id = chunk_id(window);
  text_of(window, out.text);
  if (first.speaker != nullptr) out.speaker = *first.speaker;
  // Notes units carry 0.0 only as a filler, so their candidate is given no start.
  if (!first.notes) out.start = first.start;
  out.revision = meeting_.revision;
  out.meeting_started_at = meeting_.started_at;
  return out;
}

}  // namespace elvarin::ask
