// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Stored meeting fields (times, summary, speakers) as the History pane reads
// them: every reading must be total, whatever the cache or the server held.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "history_logic/bucket_title.h"
#include "history_logic/canonical_account.h"
#include "history_logic/meeting_card.h"
#include "history_logic/meeting_datetime.h"
#include "history_logic/recovery_entry_fields.h"

using namespace elvarin;

namespace {

// Fields separated by line feeds: start, end, summary, then speaker labels.
std::vector<std::string> fields_of(std::string_view text) { return fuzz::line_fields(text, 16); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double seconds = 0.0;
  std::memcpy(&seconds, data, sizeof seconds);
  const auto fields = fields_of(fuzz::text_of(data + sizeof seconds, size - sizeof seconds));

  core::Meeting meeting;
  meeting.started_at = fields[0];
  if (fields.size() > 1) meeting.ended_at = fields[1];
  if (fields.size() > 2) meeting.notes = core::Notes{"", fields[2], {}, {}, {}, {}, {}, {}};
  meeting.transcript.duration = seconds;
  for (std::size_t i = 3; i < fields.size(); ++i) {
    meeting.transcript.segments.emplace_back(fields[i], 0.0, seconds * static_cast<double>(i), "");
    meeting.speaker_renames[fields[i]] = fields[i - 1];
  }
  (void)history_logic::meeting_card_fields(meeting);
  (void)history_logic::card_duration_text(seconds);
  (void)history_logic::clock_duration_text(seconds);
  (void)history_logic::canonical_account(meeting.started_at);

  const auto start = history_logic::parse_meeting_datetime(meeting.started_at);
  const auto end = history_logic::parse_meeting_datetime(meeting.ended_at);
  if (start && end) (void)history_logic::history_bucket_title(*start, *end);
  if (start) (void)history_logic::history_clock_stamp(*start);

  audio::RecoveryEntry entry;
  entry.started_at = meeting.started_at;
  entry.loopback_samples = static_cast<std::int64_t>(size) * 1'000'003;
  (void)history_logic::recovery_entry_fields(entry, seconds);
  return 0;
}
