// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace elvarin::core {

// One speaker-attributed span of transcript. Times are seconds from the
// beginning of the meeting; end is not checked against start.
//
// The text is always held cleaned: every construction applies
// sanitize_segment_text. Assigning to `text` later is not cleaned again, so
// copies of segment values never re-run the rules.
struct Segment {
  std::string speaker;  // as transcribed, e.g. "You" (microphone) or "Remote"
  double start = 0.0;
  double end = 0.0;
  std::string text;

  Segment() = default;
  Segment(std::string speaker, double start, double end, std::string_view text);

  // {"speaker", "start", "end", "text"}.
  json::Value to_dict() const;
  // All four keys are required (core::KeyError when one is missing); start
  // and end may be any JSON number. The text is cleaned.
  static Segment from_dict(const json::Value& form);
  // The same, taking the texts out of `form` instead of copying them.
  static Segment from_dict(json::Value&& form);

  bool operator==(const Segment&) const = default;
};

// The whole transcript of one meeting. Its dictionary form is a stored
// format (the cache's encrypted payload and the wire models re-use it).
struct Transcript {
  std::vector<Segment> segments;  // in speaking order as delivered
  std::string language;           // a language code such as "en"
  double duration = 0.0;          // seconds

  // {"segments", "language", "duration"}.
  json::Value to_dict() const;
  // "language" and "duration" are required; missing or null "segments" is
  // empty.
  static Transcript from_dict(const json::Value& form);
  // The same, taking the segment texts out of `form`.
  static Transcript from_dict(json::Value&& form);

  bool operator==(const Transcript&) const = default;
};

}  // namespace elvarin::core
