// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/document_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "core/unicode.h"
#include "document_export/plain_export_common.h"

namespace elvarin::document_export {
namespace {

using namespace std::chrono;
using Renames = std::map<std::string, std::string>;

// Builds the renderer-neutral meeting document from one verified snapshot. build_document lets
// check_evidence refuse the snapshot first, then fills in the kicker and title, the notes
// sections, the transcript section, the meta line and the participant list. Action owners,
// question askers and answerers, transcript speakers and participants all go through the same
// rename map, so one person carries one name throughout. A selected part that is authoritatively
// absent becomes a fixed sentence, so the reader can tell it from an empty one.
// for_each_block_text works on a finished block and needs no snapshot.
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::string_view kMetaSeparator = "  |  ";
constexpr std::string_view kUntitled = "Untitled meeting";
constexpr std::string_view kUnnamedSpeaker = "Speaker";
// Far beyond any meeting, still exact as a double: keeps the cast defined.
constexpr double kLargestSeconds = 1e15;

// Lists what is accepted instead of what is refused, so a provenance added later is refused until
// it is named here.
bool is_renderable(Provenance provenance) {
  return provenance == Provenance::OPENED || provenance == Provenance::ABSENT_AUTHORITATIVE;
}

// True for empty text and for text that trimming empties. It only decides whether text is shown;
// callers keep the untrimmed original.
bool is_blank(std::string_view text) { return core::unicode::trim(text).empty(); }

// One lookup, never chained: A->B and B->C show A as B.
std::string renamed(const Renames& renames, const std::string& label) {
  // A label without an entry is shown as it stands. An entry may map to an empty name, which each
  // caller handles in its own way.
  const auto found = renames.find(label);
  return found == renames.end() ? label : found->second;
}

std::optional<std::string> renamed_or_absent(const Renames& renames, const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  std::string name = renamed(renames, *label);
  // A label that is empty, or renamed to an empty name, counts as absent, so a writer never
  // receives a present but empty person.
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> present_or_absent(const std::optional<std::string>& text) {
  // Only truly empty text becomes absent; text made of spaces stays, unlike with is_blank.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Guards everything build_document does afterwards: past this point each selected section is
// either opened or authoritatively absent, and opened notes have a payload to dereference.
void check_evidence(const VerifiedExportSnapshot& snapshot) {
  if (!snapshot.include_notes() && !snapshot.include_transcript()) {
    throw ExportRefusal("no section selected; refusing to build an empty document");
  }
  const ExportEvidence& evidence = snapshot.evidence();
  struct Required {
    std::string_view name;
    Provenance provenance;
    bool selected;
  };
  // Title and renames are required whatever is selected, because both sections depend on them. The
  // evidence of an unselected section is not looked at, so unavailable notes do not block a
  // transcript-only export.
  const Required required[] = {
      {"title", evidence.title, true},
      {"speaker renames", evidence.speaker_renames, true},
      {"notes", evidence.notes, snapshot.include_notes()},
      {"transcript", evidence.transcript, snapshot.include_transcript()},
  };
  for (const Required& field : required) {
    if (field.selected && !is_renderable(field.provenance)) {
      throw ExportRefusal(fmt::format("{} evidence is {}; refusing to render", field.name, to_token(field.provenance)));
    }
  }
  // Provenance and payload are separate fields of the snapshot, so an OPENED label alone does not
  // prove the notes are there.
  if (snapshot.include_notes() && evidence.notes == Provenance::OPENED && !snapshot.notes()) {
    throw ExportRefusal("notes evidence is OPENED but the notes payload is missing");
  }
}

std::string kicker(const VerifiedExportSnapshot& snapshot) {
  if (snapshot.include_notes() && snapshot.include_transcript()) return "MEETING NOTES AND TRANSCRIPT";
  // With neither section selected this would say transcript, but check_evidence has already
  // refused that case.
  return snapshot.include_notes() ? "MEETING NOTES" : "MEETING TRANSCRIPT";
}

void add_bullet_section(std::vector<Section>& sections, std::string title, const std::vector<std::string>& items) {
  Section section{std::move(title), {}};
  for (const std::string& item : items) {
    // Blank items are dropped one by one, so {"Ship it", "  "} gives one bullet.
    if (!is_blank(item)) section.blocks.emplace_back(Bullet{item, 0});
  }
  // A list with nothing but blank items leaves no section behind, so no title stands over an empty
  // list.
  if (!section.blocks.empty()) sections.push_back(std::move(section));
}

// The order of the calls is the order of the sections in the document. Empty parts are left out,
// so notes without any content add no section at all.
void add_notes_sections(std::vector<Section>& sections, const FrozenNotes& notes, const Renames& renames) {
  if (!is_blank(notes.summary)) sections.push_back({"Summary", {Paragraph{notes.summary}}});
  add_bullet_section(sections, "Key points", notes.key_points);
  if (!notes.action_items.empty()) {
    ActionTable table;
    for (const FrozenActionItem& item : notes.action_items) {
      // The owner is a speaker label and follows the renames; the due text is shown as written. A
      // row is kept even when its description is blank, since its owner or due text may still
      // matter.
      table.rows.push_back({item.description, renamed_or_absent(renames, item.owner), present_or_absent(item.due)});
    }
    sections.push_back({"Action items", {std::move(table)}});
  }
  add_bullet_section(sections, "Decisions", notes.decisions);
  if (!notes.questions_and_answers.empty()) {
    Section section{"Questions and answers", {}};
    for (const FrozenQA& item : notes.questions_and_answers) {
      section.blocks.emplace_back(QAndA{item.question, present_or_absent(item.answer),
                                        renamed_or_absent(renames, item.asked_by),
                                        renamed_or_absent(renames, item.answered_by)});
    }
    sections.push_back(std::move(section));
  }
  add_bullet_section(sections, "Follow-ups", notes.follow_ups);
}

Section transcript_section(const VerifiedExportSnapshot& snapshot) {
  Section section{"Transcript", {}};
  // Decided by the evidence, not by counting segments: an opened transcript without segments keeps
  // its title with no blocks, and only an authoritative absence gets the sentence.
  if (snapshot.evidence().transcript == Provenance::ABSENT_AUTHORITATIVE) {
    section.blocks.emplace_back(Paragraph{std::string(ABSENCE_TRANSCRIPT)});
    return section;
  }
  for (const FrozenSegment& segment : snapshot.transcript().segments) {
    std::string speaker = renamed(snapshot.speaker_renames(), segment.speaker);
    // Checked after the rename, so a missing label and a label renamed to nothing both show the
    // fallback.
    if (speaker.empty()) speaker = kUnnamedSpeaker;
    section.blocks.emplace_back(TranscriptTurn{std::move(speaker), segment_time_stamp(segment.start), segment.text});
  }
  return section;
}

// Formats the start for reading, or gives none when the stamp does not parse, so the meta line
// simply goes without a date.
std::optional<std::string> date_part(std::string_view started_at, const core::TimeZone& zone) {
  const auto stamp = parse_stamp(started_at);
  if (!stamp) return std::nullopt;
  sys_time<nanoseconds> shown = stamp->wall;
  // A stamp without an offset is shown at its own wall time. With one, it is taken to UTC and then
  // into the zone: 23:30 at +02:00 is 21:30 UTC, shown as 4:30 PM in a zone five hours behind UTC.
  if (stamp->offset) {
    const auto instant = stamp->wall - *stamp->offset;
    // The zone is asked for its offset at that instant, not at the present moment, so daylight
    // saving follows the meeting's own date.
    shown = instant + zone.utc_offset_at(floor<seconds>(instant));
  }
  // floor rounds towards the past even before 1970, where a plain cast would round towards zero
  // and leave a negative time of day.
  const auto day = floor<days>(shown);
  const year_month_day date{day};
  const hh_mm_ss time{floor<minutes>(shown - day)};
  const long hour = time.hours().count();
  // Twelve-hour clock: hour 0 gives 12 AM, 12 gives 12 PM and 15 gives 3 PM.
  const long hour12 = hour % 12 == 0 ? 12 : hour % 12;
  // Months count from 1 and the name table from 0, hence the minus one.
  return fmt::format("{} {}, {} at {}:{:02d} {}", kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<unsigned>(date.day()), static_cast<int>(date.year()), hour12, time.minutes().count(),
                     hour < 12 ? "AM" : "PM");
}

std::optional<std::string> duration_part(std::optional<double> duration_seconds) {
  // NaN and the infinities must go before the cast below, since converting them to an integer is
  // undefined.
  if (!duration_seconds || !std::isfinite(*duration_seconds)) return std::nullopt;
  const double clamped = std::clamp(*duration_seconds, -kLargestSeconds, kLargestSeconds);
  const auto total = static_cast<long long>(clamped);  // the fraction is dropped
  // Tested after the fraction is dropped, so 0.9 seconds counts as no duration, as do zero and
  // negative values.
  if (total <= 0) return std::nullopt;
  const long long hours = total / 3600;
  // The remainder of the hour in whole minutes: 3725.9 seconds become 3725, one hour with 125
  // left, shown as "1h 2m".
  const long long minutes = total % 3600 / 60;
  if (hours > 0) return fmt::format("{}h {}m", hours, minutes);
  return fmt::format("{} min", minutes);
}

std::optional<std::string> meta_line(const VerifiedExportSnapshot& snapshot, const core::TimeZone& zone) {
  std::vector<std::string> parts;
  if (auto date = date_part(snapshot.started_at(), zone)) parts.push_back(std::move(*date));
  if (auto length = duration_part(snapshot.duration_seconds())) parts.push_back(std::move(*length));
  // The separator appears only between two parts. With neither part there is no line at all, not
  // an empty one.
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, kMetaSeparator));
}

// Lists names in order of first appearance, those from the notes before the transcript speakers.
std::vector<std::string> participants(const VerifiedExportSnapshot& snapshot) {
  const Renames& renames = snapshot.speaker_renames();
  std::vector<std::string> names;
  const auto add = [&](const std::string& label) {
    std::string name = renamed(renames, label);
    // Duplicates are compared after renaming, so two labels that both map to "Ana" give one entry.
    // The match is exact; names differing in case stay apart.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  // The provenance is tested as well as the payload, so names from a payload marked absent do not
  // appear next to the sentence saying there are no notes.
  if (snapshot.include_notes() && snapshot.evidence().notes == Provenance::OPENED && snapshot.notes()) {
    for (const std::string& name : snapshot.notes()->participants) add(name);
  }
  // Speakers of a transcript that is not shown are not listed either.
  if (snapshot.include_transcript() && snapshot.evidence().transcript == Provenance::OPENED) {
    for (const FrozenSegment& segment : snapshot.transcript().segments) {
      if (!segment.speaker.empty()) add(segment.speaker);
    }
  }
  return names;
}

}  // namespace

Document build_document(const VerifiedExportSnapshot& snapshot, const core::TimeZone& zone) {
  // Must run first: the dereference of the notes below relies on its checks.
  check_evidence(snapshot);

  Document document;
  document.kicker = kicker(snapshot);
  const auto& title = snapshot.title();
  // A missing or blank title gets the fallback; any other is kept as written, outer spaces
  // included.
  document.title = title && !is_blank(*title) ? *title : std::string(kUntitled);
  if (snapshot.include_notes()) {
    if (snapshot.evidence().notes == Provenance::ABSENT_AUTHORITATIVE) {
      document.sections.push_back({"Notes", {Paragraph{std::string(ABSENCE_NOTES)}}});
    } else {
      add_notes_sections(document.sections, *snapshot.notes(), snapshot.speaker_renames());
    }
  }
  if (snapshot.include_transcript()) document.sections.push_back(transcript_section(snapshot));
  document.meta_line = meta_line(snapshot, zone);
  document.participants = participants(snapshot);
  return document;
}

// Visits the texts of a block in field order, on the calling thread, before returning. The views
// point into the block, so a visitor that keeps a text must copy it.
void for_each_block_text(const Block& block, const std::function<void(std::string_view)>& visit) {
  const auto optional = [&visit](const std::optional<std::string>& text) {
    if (text) visit(*text);
  };
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, Section>) {
          // The nested blocks are not entered; a caller that needs their texts has to walk them
          // itself.
          visit(b.title);
        } else if constexpr (std::is_same_v<B, KeyValue>) {
          visit(b.label);
          visit(b.value);
        } else if constexpr (std::is_same_v<B, TranscriptTurn>) {
          visit(b.speaker);
          visit(b.timestamp);
          visit(b.text);
        } else if constexpr (std::is_same_v<B, ActionTable>) {
          for (const ActionRow& row : b.rows) {
            visit(row.action);
            optional(row.owner);
            optional(row.due);
          }
        } else if constexpr (std::is_same_v<B, QAndA>) {
          visit(b.question);
          optional(b.answer);
          optional(b.asked_by);
          optional(b.answered_by);
        } else {
          // Heading, Paragraph and Bullet end up here. A new block type without a text member
          // fails to compile at this point, but one that has further texts needs its own branch or
          // they are skipped.
          visit(b.text);
        }
      },
      block);
}

}  // namespace elvarin::document_export
