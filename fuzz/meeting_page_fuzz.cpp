// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Stored meeting fields as the meeting page shows them (times, speaker
// labels, turn texts, notes): every reading must be total, whatever the
// cache or the server held, and a rename followed by its revert must put
// the meeting back as it was.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "meeting_logic/meta_line.h"
#include "meeting_logic/notes_html.h"
#include "meeting_logic/rename_ledger.h"
#include "meeting_logic/transcript_turns.h"

using namespace elvarin;

namespace {

// Fields separated by line feeds: start, end, query, new name, then pairs of
// speaker label and turn text.
std::vector<std::string> fields_of(std::string_view text) { return fuzz::line_fields(text, 24, 4); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double seconds = 0.0;
  std::memcpy(&seconds, data, sizeof seconds);
  const auto fields = fields_of(fuzz::text_of(data + sizeof seconds, size - sizeof seconds));

  core::Meeting meeting;
  meeting.id = "m";
  meeting.started_at = fields[0];
  meeting.ended_at = fields[1];
  meeting.transcript.duration = seconds;
  core::Notes notes;
  for (std::size_t i = 4; i + 1 < fields.size(); i += 2) {
    meeting.transcript.segments.emplace_back(fields[i], seconds * static_cast<double>(i), seconds, fields[i + 1]);
    notes.key_points.push_back(fields[i + 1]);
    notes.action_items.push_back({fields[i + 1], fields[i], fields[3]});
    notes.questions_and_answers.push_back({fields[i + 1], std::nullopt, fields[i], fields[3]});
    notes.participants.push_back(fields[i]);
  }
  notes.summary = fields[2];

  (void)meeting_logic::meeting_meta_line(meeting, core::FixedOffsetZone(std::chrono::seconds{static_cast<int>(size)}));
  const std::string html = meeting_logic::notes_to_html(notes, {{"textPrimary", fields[3]}});
  if (html.find("<script") != std::string::npos) std::abort();  // every value is escaped

  const auto turns = meeting_logic::transcript_turns(meeting);
  const auto matches = meeting_logic::find_matches(turns, fields[2]);
  for (const std::size_t index : matches) {
    if (index >= turns.size()) std::abort();
  }

  if (!meeting.transcript.segments.empty()) {
    // Labels and the rename map only: a NaN time never equals itself.
    const auto labels_of = [](const core::Meeting& m) {
      std::vector<std::string> labels;
      for (const auto& segment : m.transcript.segments) labels.push_back(segment.speaker);
      return std::pair(labels, m.speaker_renames);
    };
    const auto before = labels_of(meeting);
    meeting_logic::SpeakerRenameLedger ledger;
    ledger.show(&meeting);
    if (ledger.rename(meeting.transcript.segments.front().speaker, fields[3])) {
      if (!ledger.completion(&meeting)(false) || labels_of(meeting) != before) std::abort();
    }
  }
  return 0;
}
