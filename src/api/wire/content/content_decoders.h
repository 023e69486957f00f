// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api/wire/field_decoders.h"
#include "core/notes.h"
#include "core/transcript.h"

// Strict decoders that build the meeting data model's own records from wire
// members; the records stay those of the data model. Pure; any thread.
namespace elvarin::api::wire {

// An object with finite start and end >= 0 (end not before start), a string
// text (empty allowed) and a non-empty speaker. The text is cleaned by the
// segment text rule, so it may come back empty.
core::Segment segment_from_dict(const Value* value);

// The shared notes schema, every list required.
core::Notes notes_from_dict(const Value* value);

// The transcript statuses a transcript and a meeting may report; "expired"
// means the organisation's retention removed the content.
inline constexpr std::array<std::string_view, 5> kTranscriptStatuses = {"pending", "streaming", "final", "failed",
                                                                        "expired"};

// Whether the value is a string in the closed set (any container of string_view).
template <class Allowed>
bool is_one_of(const Value& value, const Allowed& allowed) {
  return value.is_string() &&
         std::find(allowed.begin(), allowed.end(), value.template get_ref<const std::string&>()) != allowed.end();
}

// The text, or null when absent: the JSON form of an optional member.
inline Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace elvarin::api::wire
