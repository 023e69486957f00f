// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "document_export/export_errors.h"
#include "document_export/export_snapshot.h"

namespace elvarin::document_export {

// The one renderer-neutral document the Word and PDF writers accept, so both
// carry the same sections with the same texts. Plain values: no toolkit
// type, no input or output. Texts are UTF-8; an absent optional differs from
// an empty text.

struct Heading {
  int level = 1;  // 1 is the top level
  std::string text;
};

struct Paragraph {
  std::string text;
};

struct Bullet {
  std::string text;
  int level = 0;  // 0 is the outermost list
};

// Rendered as the label in bold, ": ", then the value.
struct KeyValue {
  std::string label;
  std::string value;
};

struct ActionRow {
  std::string action;
  std::optional<std::string> owner;
  std::optional<std::string> due;
};

struct ActionTable {
  std::vector<ActionRow> rows;
};

struct QAndA {
  std::string question;
  std::optional<std::string> answer;
  std::optional<std::string> asked_by;
  std::optional<std::string> answered_by;
};

// The timestamp is already formatted.
struct TranscriptTurn {
  std::string speaker;
  std::string timestamp;
  std::string text;
};

struct Section;
// The closed block set; a writer renders exactly these.
using Block = std::variant<Heading, Paragraph, Bullet, KeyValue, ActionTable, QAndA, TranscriptTurn, Section>;

// A titled run of blocks; sections nest.
struct Section {
  std::string title;
  std::vector<Block> blocks;
};

// Front matter (kicker, title, meta line, participants) renders before the
// first section without a heading of its own. A kicker marks a meeting
// document, the only kind that gets a running header and footer in Word.
struct Document {
  std::optional<std::string> title;
  std::vector<Section> sections;
  std::optional<std::string> kicker;
  std::optional<std::string> meta_line;
  std::vector<std::string> participants;
};

// Calls `visit` with every text a block shows itself, absent optional texts
// skipped; a section gives its title, not its blocks' texts. Writers check
// each text the same way through it.
void for_each_block_text(const Block& block, const std::function<void(std::string_view)>& visit);

// The sentences that stand for authoritatively absent content.
inline constexpr std::string_view ABSENCE_NOTES = "No generated notes are currently retained for this meeting.";
inline constexpr std::string_view ABSENCE_TRANSCRIPT = "No transcript is currently retained for this meeting.";

// The meeting document of one verified snapshot, speaker renames applied, or
// ExportRefusal before anything is built: no section chosen, a chosen field
// whose provenance is neither OPENED nor ABSENT_AUTHORITATIVE, or opened
// notes that are missing. `zone` shows a zoned start in the meta line. Pure;
// any thread.
Document build_document(const VerifiedExportSnapshot& snapshot, const core::TimeZone& zone = core::local_time_zone());

}  // namespace elvarin::document_export
