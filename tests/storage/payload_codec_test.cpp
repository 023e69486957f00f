// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/payload_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text_rules.h"
#include "core/unicode.h"
#include "storage/meeting_payload_reader.h"

namespace elvarin::storage {
namespace {

using core::json::Value;

// Checks that meeting_from_payload gives the same outcome whether it gets a const payload or a
// temporary it may consume: an equal record, or the same error type and message. Small builders
// make a minimal payload, and columns() supplies the fields passed beside it. The parameterised
// test holds both calls, and read_meeting_content_directly on the serialized form, to what
// core::sanitize_segment_text returns. The two tests at the end send a full record through text
// and back, and apply a list of damages to a good payload.
MeetingColumns columns() {
  // The values go by position, so they must follow the member order of MeetingColumns. The
  // full-record test repeats true and "folder-7" by hand, so changing them here breaks its last
  // comparison.
  return MeetingColumns{"018f0000-0000-7000-8000-000000000001",
                        "2026-01-01T00:00:10Z",
                        "2026-01-01T01:00:00Z",
                        "microphone",
                        "cloud",
                        true,
                        std::string("folder-7"),
                        std::nullopt};
}

Value segment(const std::string& speaker, const std::string& text) {
  // start is an integer and end a float, so both number forms pass through the readers.
  return Value{{"speaker", speaker}, {"start", 1}, {"end", 2.5}, {"text", text}};
}

Value payload_with(Value segments) {
  Value payload = Value::object();
  payload["title"] = "Weekly sync";
  payload["transcript"] = Value{{"segments", std::move(segments)}, {"language", "en"}, {"duration", 60.0}};
  return payload;
}

// What a list answers today, next to the copying reader the store used
// before: the same record, or the same failure with the same message.
struct Decoded {
  // Empty exactly when decode caught an error; failure is then filled, and otherwise it stays
  // empty.
  std::optional<core::Meeting> meeting;
  std::string failure;
};

// Turns a core::Error into data so that two failures can be compared. An exception of another type
// is not caught here and fails the test.
Decoded decode(const std::function<core::Meeting()>& read) {
  try {
    return Decoded{read(), {}};
  } catch (const core::Error& error) {
    // The type token is part of the text, so two errors with equal messages but different types do
    // not compare equal.
    return Decoded{std::nullopt, std::string(error.type_token()) + ": " + error.what()};
  }
}

void expect_same_as_copying_reader(const Value& payload) {
  const Decoded copied = decode([&] { return meeting_from_payload(payload, columns()); });
  // Value(payload) is a fresh temporary, so a reader that moves strings out of it leaves the
  // caller's payload whole.
  const Decoded taken = decode([&] { return meeting_from_payload(Value(payload), columns()); });
  EXPECT_EQ(taken.failure, copied.failure);
  // Must be an ASSERT: it returns before the dereferences below, where copied.meeting could be
  // empty. It leaves this helper only, so the calling test goes on.
  ASSERT_EQ(taken.meeting.has_value(), copied.meeting.has_value());
  if (taken.meeting) {
    EXPECT_EQ(*taken.meeting, *copied.meeting);
  }
}

struct TextCase {
  const char* name;
  std::string text;
};

// GoogleTest finds this by argument lookup and prints the name in place of the text, which may
// hold bytes that are not UTF-8.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class StoredSegmentTextTest : public testing::TestWithParam<TextCase> {};

// Stored texts were cleaned when written, so the reader skips the rules for
// a text they would not change: every other text must still come out as
// the rules make it, whichever reader runs.
TEST_P(StoredSegmentTextTest, ComesOutAsTheTextRulesMakeIt) {
  const std::string& raw = GetParam().text;
  // The same string serves as label and as text, so one segment shows that the text follows the
  // rules while the label comes back unchanged.
  const Value payload = payload_with(Value::array({segment(raw, raw)}));
  for (const bool take : {false, true}) {
    SCOPED_TRACE(take ? "taking reader" : "copying reader");
    const core::Meeting meeting =
        take ? meeting_from_payload(Value(payload), columns()) : meeting_from_payload(payload, columns());
    ASSERT_EQ(meeting.transcript.segments.size(), 1u);
    EXPECT_EQ(meeting.transcript.segments[0].text, core::sanitize_segment_text(raw));
    EXPECT_EQ(meeting.transcript.segments[0].speaker, raw) << "speaker labels are never cleaned";
  }
  // Bytes that are not UTF-8 never reach a stored payload's text.
  if (!core::unicode::is_valid_utf8(raw)) return;
  SCOPED_TRACE("direct reader");
  // The serialized temporary lives until the end of this full expression, so its text stays valid
  // for the whole read.
  const std::optional<core::Meeting> meeting = read_meeting_content_directly(serialize_payload(payload).text());
  ASSERT_TRUE(meeting.has_value());
  ASSERT_EQ(meeting->transcript.segments.size(), 1u);
  EXPECT_EQ(meeting->transcript.segments[0].text, core::sanitize_segment_text(raw));
  EXPECT_EQ(meeting->transcript.segments[0].speaker, raw);
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The counts sit around a run of 32 marks: 31 and 32 in a row, then 40 or 33 spread out by spaces
// or words. The ideographic space is a separate literal because "\x80budget" would take the b as
// another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredSegmentTextTest,
    testing::Values(
        TextCase{"clean_ascii", "we should ship the next release"},
        TextCase{"clean_accented", "r\xC3\xA9union d'\xC3\xA9quipe"}, TextCase{"clean_cjk", "\xE4\xBC\x9A\xE8\xAD\xB0"},
        TextCase{"digits_only", "42"}, TextCase{"leading_space", " budget"}, TextCase{"trailing_tab", "budget\t"},
        TextCase{"leading_ideographic_space",
                 "\xE3\x80\x80"
                 "budget"},
        TextCase{"trailing_no_break_space", "budget\xC2\xA0"}, TextCase{"trailing_next_line", "budget\xC2\x85"},
        TextCase{"trailing_line_separator", "budget\xE2\x80\xA8"}, TextCase{"invalid_byte", "bud\xFFget"},
        TextCase{"truncated_sequence", "budget \xE4\xBC"}, TextCase{"punctuation_only", "..."},
        TextCase{"emoji_only", "\xF0\x9F\x98\x80"}, TextCase{"spaces_only", "   "}, TextCase{"empty", ""},
        TextCase{"marks_below_run", "ok" + repeated("!", 31)}, TextCase{"marks_at_run", "ok " + repeated("!", 32)},
        TextCase{"spaced_run", "ok" + repeated(". ", 40) + "done"},
        TextCase{"scattered_marks", repeated("a. ", 40) + "b"},
        TextCase{"scattered_questions", repeated("why? ", 33) + "no"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(PayloadCodecTest, TakingReaderGivesTheCopyingReadersRecord) {
  core::Meeting meeting;
  meeting.id = columns().id;
  meeting.title = "Planung f\xC3\xBCr Q3";
  meeting.started_at = columns().started_at;
  meeting.ended_at = columns().ended_at;
  meeting.source = columns().source;
  meeting.notes_mode = columns().notes_mode;
  meeting.flagged = true;
  meeting.folder_id = "folder-7";
  meeting.transcript.language = "de";
  meeting.transcript.duration = 12.5;
  for (int i = 0; i < 50; ++i) {
    // For i = 0 this gives "You", 0 to 0.5, and " segment 0" with forty question marks; multiples
    // of 7 get the marks, so texts with and without a long run are mixed in one list.
    meeting.transcript.segments.emplace_back(i % 2 == 0 ? "You" : "Remote", i, i + 0.5,
                                             " segment " + std::to_string(i) + (i % 7 == 0 ? repeated("?", 40) : ""));
  }
  core::Notes notes;
  notes.title = "Notes";
  notes.summary = "Summary";
  notes.key_points = {"one", "two"};
  notes.action_items = {core::ActionItem{"Send the deck", std::string("Remote"), std::nullopt}};
  meeting.notes = notes;
  meeting.speaker_renames = {{"Remote", "Dana"}};
  meeting.notes_usage = core::NotesUsage{std::string("flex"), std::nullopt};
  meeting.revision = 7;
  meeting.representation = "plaintext";

  // Going through text makes the readers work on a tree as the parser builds it, not on the one
  // meeting_payload returned.
  const Value payload = parse_payload(serialize_payload(meeting_payload(meeting)).text());
  expect_same_as_copying_reader(payload);
  // Agreement between the two readers would not show a field that both of them lose; comparing
  // with the starting record does.
  EXPECT_EQ(meeting_from_payload(Value(payload), columns()), meeting);
}

TEST(PayloadCodecTest, TakingReaderFailsAsTheCopyingReaderDoes) {
  const Value good = payload_with(Value::array({segment("You", "hello")}));
  const std::vector<std::function<void(Value&)>> damage = {
      [](Value& p) { p.erase("title"); },
      [](Value& p) { p.erase("transcript"); },
      [](Value& p) { p["transcript"] = nullptr; },
      [](Value& p) { p["transcript"] = "text"; },
      [](Value& p) { p["title"] = 3; },
      [](Value& p) {
        // Two faults at once: both readers must also agree on which one they report.
        p["title"] = 3;
        p["transcript"] = nullptr;
      },
      [](Value& p) { p["transcript"].erase("language"); },
      [](Value& p) { p["transcript"]["segments"] = "none"; },
      [](Value& p) { p["transcript"]["segments"] = nullptr; },
      [](Value& p) { p["transcript"]["segments"][0].erase("speaker"); },
      [](Value& p) { p["transcript"]["segments"][0]["speaker"] = 1; },
      [](Value& p) { p["transcript"]["segments"][0].erase("text"); },
      [](Value& p) { p["transcript"]["segments"][0]["text"] = nullptr; },
      [](Value& p) { p["transcript"]["segments"][0]["start"] = "0"; },
      [](Value& p) { p["transcript"]["segments"][0] = 5; },
      [](Value& p) { p["revision"] = 1.5; },
      [](Value& p) {
        p["notes"] = Value{{"title", "t"}};
      },
      [](Value& p) { p = Value::array(); },
  };
  for (std::size_t i = 0; i < damage.size(); ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    // A fresh copy for each entry keeps damages from adding up.
    Value payload = good;
    damage[i](payload);
    // This demands agreement, not failure: a damaged payload that still reads passes if both
    // records are equal.
    expect_same_as_copying_reader(payload);
  }
}

}  // namespace
}  // namespace elvarin::storage
