// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/meeting.h"

namespace elvarin::ask::testing {

// A meeting with a transcript and no notes; builders below add the rest.
inline core::Meeting meeting(std::string id, std::string title = "", std::string started_at = "2024-06-11T09:00:00Z") {
  core::Meeting m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.started_at = std::move(started_at);
  m.ended_at = m.started_at;
  m.source = "microphone+system";
  m.notes_mode = "cloud";
  m.transcript.language = "en";
  return m;
}

// Appends a segment without the text rules, so lengths stay as written.
inline void say(core::Meeting& m, std::string speaker, double start, std::string text) {
  core::Segment segment;
  segment.speaker = std::move(speaker);
  segment.start = start;
  segment.end = start + 1.0;
  segment.text = std::move(text);
  m.transcript.segments.push_back(std::move(segment));
}

inline core::Notes notes(std::string summary) {
  core::Notes n;
  n.summary = std::move(summary);
  return n;
}

// n copies of "x" followed by a blank, cut to exactly n code points.
inline std::string words_of(std::size_t n) {
  std::string out;
  while (out.size() < n) out += out.size() % 2 ? ' ' : 'x';
  return out.substr(0, n);
}

}  // namespace elvarin::ask::testing
