// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/export_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <type_traits>
#include <unordered_set>

#include "document_export/export_errors.h"

namespace elvarin::document_export {
namespace {

using namespace std::chrono_literals;

// Checks the snapshot type at two levels: compile-time assertions pin which operations it must not
// offer, and runtime tests pin what it holds after construction. Hashable is satisfied when
// calling std::hash on a value compiles, which lets an assertion demand the opposite. The runtime
// tests build snapshots either directly or through fields(), which supplies a complete set with
// opened evidence. They cover provenance tokens, independence from the caller's objects, stored
// text, absent parts and file names. The last test checks the error type used for lost authority.
template <class T>
concept Hashable = requires(const T& value) {
  std::hash<T>{}(value);
};
// Satisfied when two values can be compared with operator<, so that the negated assertion fails
// the build if an ordering is ever added.
template <class T>
concept Ordered = requires(const T& a, const T& b) {
  a < b;
};

static_assert(!Hashable<VerifiedExportSnapshot>);
static_assert(!Ordered<VerifiedExportSnapshot>);
// Without copy or move assignment, an existing snapshot cannot be replaced by another one behind a
// reference that someone holds.
static_assert(!std::is_copy_assignable_v<VerifiedExportSnapshot>);
static_assert(!std::is_move_assignable_v<VerifiedExportSnapshot>);
// The reference has to be stripped first, because std::is_const_v is false for a reference type
// even when it refers to something const.
static_assert(
    std::is_const_v<std::remove_reference_t<decltype(std::declval<VerifiedExportSnapshot>().speaker_renames())>>);
// Evidence has no default, and three values are not enough: a caller must state the provenance of
// all four parts.
static_assert(!std::is_default_constructible_v<ExportEvidence>);
static_assert(!std::is_constructible_v<ExportEvidence, Provenance, Provenance, Provenance>);
// Keeps a single segment from being overwritten through a mutable reference.
static_assert(!std::is_assignable_v<FrozenSegment&, const FrozenSegment&>);
static_assert(std::is_base_of_v<core::Error, ExportAuthorityLost>);

// The order is notes, transcript, title, speaker renames. All four share one type, so the compiler
// would not notice swapped arguments.
ExportEvidence all_opened() { return {Provenance::OPENED, Provenance::OPENED, Provenance::OPENED, Provenance::OPENED}; }

// Leaves renames, notes and binding at their defaults. Notes are therefore selected and marked
// OPENED without a payload, which the constructor accepts; build_document is what refuses that
// combination.
VerifiedExportSnapshot::Fields fields(std::optional<std::string> title = "Roadmap review",
                                      FrozenTranscript transcript = core::Transcript{}) {
  return {.meeting_id = "m-1",
          .title = std::move(title),
          .transcript = std::move(transcript),
          .started_at = "2026-03-04T09:05:00Z",
          .evidence = all_opened(),
          .include_notes = true,
          .include_transcript = true};
}

TEST(ProvenanceTest, TokensRoundTripAndNothingElseParses) {
  // Each pair is checked in both directions, so a token that is written but not read back would
  // fail.
  const std::pair<Provenance, std::string_view> table[] = {
      {Provenance::OPENED, "opened"},
      {Provenance::ABSENT_AUTHORITATIVE, "absent_authoritative"},
      {Provenance::UNAVAILABLE, "unavailable"},
      {Provenance::UNKNOWN, "unknown"},
  };
  for (const auto& [member, token] : table) {
    EXPECT_EQ(to_token(member), token);
    EXPECT_EQ(provenance_from_token(token), member) << token;
  }
  // Parsing is exact: another letter case, a trailing space, a mere prefix and the empty string
  // all give nullopt instead of some fallback member.
  for (std::string_view token : {"", "OPENED", "Opened", "opened ", "absent"}) {
    EXPECT_EQ(provenance_from_token(token), std::nullopt) << token;
  }
}

TEST(VerifiedExportSnapshotTest, CallerChangesAfterConstructionDoNotReachTheSnapshot) {
  std::map<std::string, std::string> renames{{"You", "Ana"}};
  core::Notes notes;
  notes.title = "t";
  notes.summary = "s";
  notes.key_points = {"one"};
  notes.action_items = {core::ActionItem{"ship", "You", std::nullopt}};
  notes.questions_and_answers = {core::QA{"why?", "because", "Bo", std::nullopt}};
  core::Transcript transcript;
  transcript.segments.emplace_back("You", 1.0, 2.0, "hello");
  transcript.language = "en";

  // Built from lvalues that the test goes on using, so the edits below would show up if the
  // snapshot shared storage with them.
  const VerifiedExportSnapshot snapshot({.meeting_id = "m-1",
                                         .speaker_renames = renames,
                                         .notes = notes,
                                         .transcript = transcript,
                                         .evidence = all_opened()});

  // The edits cover a replaced map value, an added key, a grown vector and strings changed inside
  // nested elements, so a shallow copy would be caught at one of these depths.
  renames["You"] = "Changed";
  renames["Remote"] = "Added";
  notes.key_points.push_back("two");
  notes.action_items[0].owner = "Other";
  transcript.segments[0].text = "changed";

  EXPECT_EQ(snapshot.speaker_renames(), (std::map<std::string, std::string>{{"You", "Ana"}}));
  ASSERT_TRUE(snapshot.notes().has_value());
  EXPECT_EQ(snapshot.notes()->key_points, std::vector<std::string>{"one"});
  // The owner stays "You" although the snapshot renames "You" to "Ana": renames are stored beside
  // the notes and not applied to them at construction.
  EXPECT_EQ(snapshot.notes()->action_items.at(0).owner, "You");
  EXPECT_EQ(snapshot.notes()->questions_and_answers.at(0).asked_by, "Bo");
  EXPECT_EQ(snapshot.transcript().segments.at(0).text, "hello");
  EXPECT_EQ(snapshot.transcript().language, "en");
}

TEST(VerifiedExportSnapshotTest, SegmentTextKeepsItsSurroundingWhitespace) {
  core::Transcript transcript;
  core::Segment segment;  // assigned, not constructed, so the text is not cleaned
  segment.speaker = "Remote";
  segment.start = 3.5;
  segment.end = 4.25;
  segment.text = "  spaced out \t";
  transcript.segments.push_back(segment);

  const VerifiedExportSnapshot snapshot(fields("t", transcript));

  const FrozenSegment& frozen = snapshot.transcript().segments.at(0);
  EXPECT_EQ(frozen.text, "  spaced out \t");
  EXPECT_EQ(frozen.speaker, "Remote");
  // Exact comparison works because 3.5 and 4.25 have exact binary representations and are copied
  // without arithmetic.
  EXPECT_EQ(frozen.start, 3.5);
  EXPECT_EQ(frozen.end, 4.25);
}

TEST(VerifiedExportSnapshotTest, AbsentNotesStayAbsentAndAnEmptyTranscriptHasNoSegments) {
  // The four provenances all differ, so mixing up the notes, title and renames positions would
  // break the checks below.
  const VerifiedExportSnapshot snapshot(
      {.meeting_id = "m-1",
       .transcript = core::Transcript{},
       .evidence = ExportEvidence(Provenance::ABSENT_AUTHORITATIVE, Provenance::OPENED, Provenance::UNKNOWN,
                                  Provenance::UNAVAILABLE),
       .binding = SnapshotBinding{"7", "sealed", std::make_shared<int>(1)}});

  EXPECT_FALSE(snapshot.notes().has_value());
  EXPECT_TRUE(snapshot.transcript().segments.empty());
  EXPECT_EQ(snapshot.evidence().notes, Provenance::ABSENT_AUTHORITATIVE);
  EXPECT_EQ(snapshot.evidence().title, Provenance::UNKNOWN);
  EXPECT_EQ(snapshot.evidence().speaker_renames, Provenance::UNAVAILABLE);
  // Guards the dereferences that follow, which would be undefined on an empty optional.
  ASSERT_TRUE(snapshot.binding().has_value());
  EXPECT_EQ(snapshot.binding()->object_revision, "7");
  EXPECT_NE(snapshot.binding()->authority_token, nullptr);
}

TEST(VerifiedExportSnapshotTest, FileNamesFollowTheTitleSelectionAndStart) {
  const core::FixedOffsetZone utc(0s);
  // The basename is the title stem, then "notes" or "transcript" when just one of them is
  // selected, then the start as date and time. With both selected no such word is added.
  struct Case {
    std::optional<std::string> title;
    bool notes;
    bool transcript;
    std::string basename;
  };
  const Case cases[] = {
      {"Roadmap review", true, false, "Roadmap review notes 2026-03-04 0905"},
      {"Roadmap review", false, true, "Roadmap review transcript 2026-03-04 0905"},
      {"Roadmap review", true, true, "Roadmap review 2026-03-04 0905"},
      {"?*|<>", true, true, "Meeting 2026-03-04 0905"},
      {std::nullopt, true, false, "Meeting notes 2026-03-04 0905"},
  };
  for (const Case& c : cases) {
    // A fresh set is made for each row because the snapshot constructor consumes it by move.
    auto f = fields(c.title);
    f.include_notes = c.notes;
    f.include_transcript = c.transcript;
    const VerifiedExportSnapshot snapshot(std::move(f));
    EXPECT_EQ(snapshot.file_basename(utc), c.basename);
  }
  // A title made up of characters that Windows forbids in file names leaves nothing usable and
  // falls back to the neutral stem. "CON" is replaced because it is a reserved device name there,
  // and 150 letters are cut to the maximum length.
  EXPECT_EQ(VerifiedExportSnapshot(fields("?*|<>")).file_stem(), NEUTRAL_FILE_STEM);
  EXPECT_EQ(VerifiedExportSnapshot(fields("CON")).file_stem(), "Meeting");
  EXPECT_EQ(VerifiedExportSnapshot(fields(std::string(150, 'a'))).file_stem().size(), FILE_STEM_MAX_LENGTH);
}

// The message is empty by design of the type, so callers have to identify the error by its type
// token instead of its text.
TEST(ExportAuthorityLostTest, CarriesNoText) {
  const ExportAuthorityLost lost;
  EXPECT_STREQ(lost.what(), "");
  EXPECT_EQ(lost.type_token(), "ExportAuthorityLost");
}

}  // namespace
}  // namespace elvarin::document_export
