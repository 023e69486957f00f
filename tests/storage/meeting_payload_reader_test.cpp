// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/meeting_payload_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload_corpus.h"
#include "storage/payload_codec.h"

namespace elvarin::storage {
namespace {

// Checks a direct reader of stored meeting payloads against a slower-to-refuse general path by
// comparing the outcomes of both on the same text. Inputs come from a shared corpus, from meetings
// built here and serialized through the store's codec, and from damaged copies of one such
// payload. The direct reader may decline a text by returning an empty optional, and
// read_meeting_content must still match the general outcome then. The ASSERT keeps the dereference
// below from touching an empty optional, but it leaves only this helper, so the calling test
// continues.
void expect_same_outcome(const PayloadOutcome& ours, const PayloadOutcome& general) {
  EXPECT_EQ(ours.failure, general.failure);
  EXPECT_EQ(ours.form, general.form);
  ASSERT_EQ(ours.meeting.has_value(), general.meeting.has_value());
  if (ours.meeting) {
    EXPECT_EQ(*ours.meeting, *general.meeting);
  }
}

class PayloadCorpusTest : public testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadCorpusTest, ReadsAsTheGeneralPathDoes) {
  const PayloadCase& c = GetParam();
  expect_same_outcome(outcome_of([&] { return read_meeting_content(c.text); }), general_outcome(c.text));
  // The store's own shape is read directly; what the direct reading cannot
  // be sure of is left to the general path.
  EXPECT_EQ(read_meeting_content_directly(c.text).has_value(), c.path == ReadPath::kDirect);
}

INSTANTIATE_TEST_SUITE_P(Payloads, PayloadCorpusTest, testing::ValuesIn(payload_corpus()),
                         [](const testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

// Odd variants carry notes and the other optional fields, even ones leave them at their defaults,
// so four variants cover both shapes twice.
core::Meeting stored_meeting(int variant) {
  core::Meeting meeting;
  meeting.title = variant == 0 ? "Planung f\xC3\xBCr Q3 \"intern\"" : "Weekly sync " + std::to_string(variant);
  meeting.transcript.language = "de";
  meeting.transcript.duration = 3600.0 / (variant + 3);
  for (int i = 0; i < 40; ++i) {
    // The two numbers exercise number formatting: the first is zero throughout variant 0 and
    // inexact elsewhere, and the second is 1e-7 at i = 0. The strings mix multi-byte UTF-8,
    // quotes, a backslash and a tab, so escaping is exercised too.
    meeting.transcript.segments.emplace_back(i % 3 == 0 ? "You" : "Remote \xE2\x80\x94 \\ guest", i * 0.1 * variant,
                                             i * 7.25 + 1e-7,
                                             "line " + std::to_string(i) + " \xE4\xBC\x9A\xE8\xAD\xB0 \"quoted\"\ttab");
  }
  if (variant % 2 == 1) {
    core::Notes notes;
    notes.title = "Notes";
    notes.summary = "Summary\nwith a break";
    notes.key_points = {"one", "two \xF0\x9F\x98\x80"};
    // Filled and absent optionals sit side by side here, and follow_ups stays an empty list, so
    // absent and empty must both survive the round trip.
    notes.action_items = {core::ActionItem{"Send the deck", std::string("Remote"), std::nullopt}};
    notes.decisions = {"ship"};
    notes.questions_and_answers = {core::QA{"Why?", std::string("Because"), std::nullopt, std::string("You")}};
    notes.follow_ups = {};
    notes.participants = {"You", "Remote"};
    meeting.notes = notes;
    meeting.speaker_renames = {{"Remote", "Dana"}, {"You", "Sam \xC3\xA9"}};
    meeting.transcript_provider = "cloud";
    meeting.notes_model = "model";
    meeting.notes_usage = core::NotesUsage{std::string("flex"), std::nullopt};
    meeting.notes_style_id = "style";
    meeting.notes_generated_at = "2026-03-01T11:05:00Z";
    meeting.server_updated_at = "2026-03-01T11:06:00Z";
    meeting.revision = -variant;
    meeting.representation = "plaintext";
  }
  return meeting;
}

std::string form_of(const core::Meeting& meeting) {
  return core::json::dump(meeting.to_dict(), core::json::canonical());
}

// The copy is made while the serialized temporary still exists, so the returned string does not
// depend on it.
std::string stored_text(const core::Meeting& meeting) {
  return std::string(serialize_payload(meeting_payload(meeting)).text());
}

TEST(MeetingPayloadReaderTest, ReadsWhatTheStoreWritesDirectlyAndExactly) {
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    const core::Meeting meeting = stored_meeting(variant);
    const std::string text = stored_text(meeting);
    // Without this check a refusal could go unnoticed, because read_meeting_content would still
    // give the right record through the general path.
    ASSERT_TRUE(read_meeting_content_directly(text).has_value());
    const PayloadOutcome ours = outcome_of([&] { return read_meeting_content(text); });
    expect_same_outcome(ours, general_outcome(text));
    // Comparing with the source meeting catches a mistake that both readers share.
    EXPECT_EQ(ours.meeting, meeting);
  }
}

// Every truncation, deletion and a set of replacements at every byte of a
// stored payload: where the direct reading takes the damaged text, it must
// give the general path's record (read gives the general outcome otherwise).
TEST(MeetingPayloadReaderTest, DamageAnywhereGivesTheGeneralOutcome) {
  core::Meeting meeting = stored_meeting(3);
  // Two segments keep the payload short; the sweep makes up to twelve full-length texts per byte.
  meeting.transcript.segments.resize(2);
  meeting.transcript.segments[1].text = "caf\xC3\xA9 \xF0\x9F\x98\x80";
  const std::string base = stored_text(meeting);
  std::vector<std::string> damaged;
  for (std::size_t at = 0; at < base.size(); ++at) {
    damaged.push_back(base.substr(0, at));
    damaged.push_back(base.substr(0, at) + base.substr(at + 1));
    for (const char replacement : {'"', '\\', ',', '}', ']', '0', 'e', ' ', '\x01', '\xFF'}) {
      // Skipping an equal byte keeps the undamaged payload out of the list.
      if (base[at] == replacement) continue;
      std::string text = base;
      text[at] = replacement;
      damaged.push_back(std::move(text));
    }
  }
  std::size_t direct_count = 0;
  for (const std::string& text : damaged) {
    const std::optional<core::Meeting> direct = read_meeting_content_directly(text);
    if (!direct) continue;
    ++direct_count;
    const PayloadOutcome general = general_outcome(text);
    if (general.form != form_of(*direct)) {
      ADD_FAILURE() << "payload: " << text << "\ndirect: " << form_of(*direct) << "\ngeneral: " << general.failure
                    << general.form;
      // One mismatch prints a whole payload, so the sweep stops at the first.
      break;
    }
  }
  // Many single-byte changes inside a text still read directly, so the
  // sweep checks the direct reading and not only its refusals.
  EXPECT_GT(direct_count, damaged.size() / 10);
}

}  // namespace
}  // namespace elvarin::storage
