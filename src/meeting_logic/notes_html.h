// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/notes.h"

namespace elvarin::meeting_logic {

// Colour token name to colour text, as the theme gives it.
using NotesPalette = std::map<std::string, std::string, std::less<>>;

// Escapes the ampersand, both angle brackets and both quote marks.
std::string html_escape(std::string_view text);

// The notes as one rich-text document in fixed sections (Summary, Key
// Points, Action Items, Decisions, Q&A, Follow-ups, Participants), each
// written only when it has content. Every text is escaped. A colour the
// palette lacks, or one that is not a plain "#" hex colour, takes the light
// default, so nothing from the palette can reach the style rules unchecked.
std::string notes_to_html(const core::Notes& notes, const NotesPalette& palette = {});

}  // namespace elvarin::meeting_logic
