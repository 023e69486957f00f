// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/document_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace elvarin::document_export {
namespace {

using namespace std::chrono_literals;
using P = Provenance;

// Drives build_document from end to end: a SnapshotSpec is turned into a VerifiedExportSnapshot,
// rendered with a zone, and the resulting Document is compared field by field. The refusal test
// goes through refusal(), which turns a thrown ExportRefusal into a string, so refusing and
// accepting specs share one table. The later tests look at sections, titles, transcript turns,
// participants and the meta line. This zone has offset zero, so clock times in the expected values
// equal those in the start strings.
const core::FixedOffsetZone kUtc(0s);

// The end is a filler one second after the start, so a start of -4 gives an end of -3. The tests
// here check speaker, start and text in the rendered turns, never the end.
core::Segment segment(std::string speaker, double start, std::string text) {
  core::Segment s;  // assigned, so the text stays exactly as given
  s.speaker = std::move(speaker);
  s.start = start;
  s.end = start + 1;
  s.text = std::move(text);
  return s;
}

// A snapshot with everything opened; each test changes what it is about.
struct SnapshotSpec {
  // The defaults select both sections and mark every kind of evidence OPENED, yet leave notes
  // empty. A test must therefore supply notes, deselect them or change their evidence, or
  // build_document refuses the snapshot.
  std::optional<std::string> title = "Weekly sync";
  std::map<std::string, std::string> renames;
  std::optional<core::Notes> notes;
  std::vector<core::Segment> segments;
  std::string started_at = "2026-03-04T09:05:00Z";
  std::optional<double> duration;
  P notes_evidence = P::OPENED;
  P transcript_evidence = P::OPENED;
  P title_evidence = P::OPENED;
  P renames_evidence = P::OPENED;
  bool include_notes = true;
  bool include_transcript = true;

  // Copies the members into a fresh snapshot on each call, so one spec can be built repeatedly.
  VerifiedExportSnapshot build() const {
    core::Transcript transcript;
    transcript.segments = segments;
    std::optional<FrozenNotes> frozen;
    // Leaves the frozen notes disengaged when the spec has none, instead of passing an empty
    // FrozenNotes. The two differ: missing notes with OPENED evidence are refused, while an empty
    // core::Notes builds a document without sections.
    if (notes) frozen.emplace(*notes);
    return VerifiedExportSnapshot(
        {.meeting_id = "m-1",
         .title = title,
         .speaker_renames = renames,
         .notes = frozen,
         .transcript = transcript,
         .started_at = started_at,
         .duration_seconds = duration,
         .evidence = ExportEvidence(notes_evidence, transcript_evidence, title_evidence, renames_evidence),
         .include_notes = include_notes,
         .include_transcript = include_transcript});
  }
};

// Comparing the whole list checks order and absence together: a section that should have been
// dropped shows up as an extra title.
std::vector<std::string> section_titles(const Document& document) {
  std::vector<std::string> titles;
  for (const Section& section : document.sections) titles.push_back(section.title);
  return titles;
}

// Gives the refusal message, or "(built)" when the document was produced, so accepted and refused
// specs fit the same expected column. Another exception type is not caught and fails the calling
// test.
std::string refusal(const SnapshotSpec& spec) {
  try {
    build_document(spec.build(), kUtc);
  } catch (const ExportRefusal& refused) {
    return refused.message();
  }
  return "(built)";
}

// Each row breaks one or two gates, and the message tells which gate answered first. The title row
// also lacks its notes payload, yet the title message is expected, so evidence is judged before
// the payload is looked at.
TEST(BuildDocumentRefusalTest, EachGateRefusesWithItsMessage) {
  core::Notes notes;
  notes.summary = "s";
  struct Case {
    std::string name;
    SnapshotSpec spec;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing selected",
                   {.notes = notes, .include_notes = false, .include_transcript = false},
                   "no section selected; refusing to build an empty document"});
  cases.push_back({"title unknown", {.title_evidence = P::UNKNOWN}, "title evidence is unknown; refusing to render"});
  // Both renames and notes are unusable here. Expecting the renames message pins the order of the
  // two checks.
  cases.push_back({"renames unavailable before notes",
                   {.notes_evidence = P::UNKNOWN, .renames_evidence = P::UNAVAILABLE},
                   "speaker renames evidence is unavailable; refusing to render"});
  // Notes are supplied so that the missing-payload refusal cannot stand in for the transcript one.
  cases.push_back({"transcript unavailable",
                   {.notes = notes, .transcript_evidence = P::UNAVAILABLE},
                   "transcript evidence is unavailable; refusing to render"});
  cases.push_back({"notes opened but missing",
                   {.include_transcript = false},
                   "notes evidence is OPENED but the notes payload is missing"});
  // Evidence for a section that is not selected must not block the export, even when it is
  // UNKNOWN.
  cases.push_back({"unselected unknown ignored", {.notes_evidence = P::UNKNOWN, .include_notes = false}, "(built)"});
  // An authoritative absence counts as an answer, unlike UNKNOWN or UNAVAILABLE, so the document
  // is still built.
  cases.push_back({"absent title and renames accepted",
                   {.transcript_evidence = P::ABSENT_AUTHORITATIVE,
                    .title_evidence = P::ABSENT_AUTHORITATIVE,
                    .renames_evidence = P::ABSENT_AUTHORITATIVE,
                    .include_notes = false},
                   "(built)"});
  for (const Case& c : cases) EXPECT_EQ(refusal(c.spec), c.expected) << c.name;
}

TEST(BuildDocumentTest, NotesSectionsFollowTheirContentInOrder) {
  core::Notes notes;
  notes.summary = "  Summary kept as stored ";
  // The blank middle entry is dropped, so three points give two bullets and "second" moves to
  // index 1.
  notes.key_points = {"first", "  ", "second"};
  // The first item has neither action text nor due date but keeps its row because it has an owner.
  // Empty strings for the due date come out as nullopt.
  notes.action_items = {core::ActionItem{"", "A", ""}, core::ActionItem{"Ship", "Gone", "Friday"}};
  // Blank entries alone do not earn a section, which is why "Decisions" is missing from the
  // expected titles.
  notes.decisions = {"", " "};
  // The last two values are the asker and the answerer. In the second entry the asker is empty and
  // the answerer "Gone" is renamed to an empty name, so both must come out as nullopt.
  notes.questions_and_answers = {core::QA{"Why?", "", "A", std::nullopt}, core::QA{"How?", "So", "", "Gone"}};
  notes.follow_ups = {"call back"};
  const Document document = build_document(
      SnapshotSpec{.renames = {{"A", "B"}, {"Gone", ""}}, .notes = notes, .include_transcript = false}.build(), kUtc);

  EXPECT_EQ(document.kicker, "MEETING NOTES");
  EXPECT_EQ(section_titles(document),
            (std::vector<std::string>{"Summary", "Key points", "Action items", "Questions and answers", "Follow-ups"}));
  EXPECT_EQ(std::get<Paragraph>(document.sections[0].blocks.at(0)).text, "  Summary kept as stored ");
  // Stops the test on a wrong count, since indexing past the end of the vector below would be
  // undefined.
  ASSERT_EQ(document.sections[1].blocks.size(), 2u);
  EXPECT_EQ(std::get<Bullet>(document.sections[1].blocks[1]).text, "second");

  const auto& rows = std::get<ActionTable>(document.sections[2].blocks.at(0)).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].action, "");
  EXPECT_EQ(rows[0].owner, "B");
  EXPECT_EQ(rows[0].due, std::nullopt);
  EXPECT_EQ(rows[1].owner, std::nullopt);  // renamed to an empty name
  EXPECT_EQ(rows[1].due, "Friday");

  const auto& why = std::get<QAndA>(document.sections[3].blocks.at(0));
  EXPECT_EQ(why.answer, std::nullopt);
  EXPECT_EQ(why.asked_by, "B");
  const auto& how = std::get<QAndA>(document.sections[3].blocks.at(1));
  EXPECT_EQ(how.asked_by, std::nullopt);
  EXPECT_EQ(how.answered_by, std::nullopt);
}

// The evidence outranks the payload: although the spec carries a summary and a participant,
// ABSENT_AUTHORITATIVE must keep both out of the document.
TEST(BuildDocumentTest, AbsentNotesGiveOneSentenceAndNoParticipants) {
  core::Notes notes;
  notes.summary = "hidden";
  notes.participants = {"Ana"};
  const Document document = build_document(
      SnapshotSpec{.notes = notes, .notes_evidence = P::ABSENT_AUTHORITATIVE, .include_transcript = false}.build(),
      kUtc);
  ASSERT_EQ(document.sections.size(), 1u);
  EXPECT_EQ(document.sections[0].title, "Notes");
  EXPECT_EQ(std::get<Paragraph>(document.sections[0].blocks.at(0)).text, ABSENCE_NOTES);
  EXPECT_TRUE(document.participants.empty());
}

// Empty content is treated differently per section. Opened notes with nothing in them produce no
// section, an opened transcript without segments keeps its heading with no blocks, and an absent
// transcript gets a single explanatory paragraph.
TEST(BuildDocumentTest, EmptyNotesAndTranscriptLeaveFrontMatterAndAnEmptyTranscriptSection) {
  const SnapshotSpec notes_only{.notes = core::Notes{}, .include_transcript = false};
  EXPECT_TRUE(build_document(notes_only.build(), kUtc).sections.empty());

  const Document transcript = build_document(SnapshotSpec{.include_notes = false}.build(), kUtc);
  ASSERT_EQ(section_titles(transcript), std::vector<std::string>{"Transcript"});
  EXPECT_TRUE(transcript.sections[0].blocks.empty());
  EXPECT_EQ(transcript.kicker, "MEETING TRANSCRIPT");

  const Document absent = build_document(
      SnapshotSpec{.transcript_evidence = P::ABSENT_AUTHORITATIVE, .include_notes = false}.build(), kUtc);
  EXPECT_EQ(std::get<Paragraph>(absent.sections.at(0).blocks.at(0)).text, ABSENCE_TRANSCRIPT);
}

// A title made of spaces and tabs counts as blank, but a usable one is not trimmed: "  Lead" keeps
// its two leading spaces.
TEST(BuildDocumentTest, TitlesFallBackOnlyWhenBlank) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "Untitled meeting"}, {"", "Untitled meeting"}, {" \t ", "Untitled meeting"}, {"  Lead", "  Lead"}};
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(build_document(SnapshotSpec{.title = title, .include_notes = false}.build(), kUtc).title, expected);
  }
}

TEST(BuildDocumentTest, TurnsCarryRenamedSpeakersTimestampsAndTextAsStored) {
  // Renames are applied once and not chained: with A to B and B to C, speaker "A" becomes "B", not
  // "C". An empty speaker becomes "Speaker".
  const Document document =
      build_document(SnapshotSpec{.renames = {{"A", "B"}, {"B", "C"}},
                                  .segments = {segment("A", 0, " hi "), segment("B", 59.99, "x"),
                                               segment("", 3725.9, "y"), segment("A", -4, "z"), segment("B", 754, "w")},
                                  .include_notes = false}
                         .build(),
                     kUtc);
  // Seconds are cut, not rounded, so 59.99 gives 00:59. The hour field appears when needed: 3725.9
  // is 1 hour, 2 minutes and 5 seconds, hence 1:02:05. The start of -4 is clamped to 00:00, and
  // 754 is 12 * 60 + 34.
  const std::vector<std::array<std::string, 3>> expected = {{"B", "00:00", " hi "},
                                                            {"C", "00:59", "x"},
                                                            {"Speaker", "1:02:05", "y"},
                                                            {"B", "00:00", "z"},
                                                            {"C", "12:34", "w"}};
  const auto& blocks = document.sections.at(0).blocks;
  ASSERT_EQ(blocks.size(), expected.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& turn = std::get<TranscriptTurn>(blocks[i]);
    EXPECT_EQ((std::array<std::string, 3>{turn.speaker, turn.timestamp, turn.text}), expected[i]) << i;
  }
}

// "You" is both a listed participant and a speaker, so it must appear once. The segment with an
// empty speaker adds nobody, although its turn would be shown under a fallback name.
TEST(BuildDocumentTest, ParticipantsComeFromNotesThenSpeakersOnceEach) {
  core::Notes notes;
  notes.participants = {"You"};
  const Document document = build_document(
      SnapshotSpec{.notes = notes, .segments = {segment("You", 0, "a"), segment("", 1, "b"), segment("Remote", 2, "c")}}
          .build(),
      kUtc);
  EXPECT_EQ(document.participants, (std::vector<std::string>{"You", "Remote"}));
  EXPECT_EQ(document.kicker, "MEETING NOTES AND TRANSCRIPT");
}

// An expected value of nullopt means that neither a date nor a duration could be shown, so the
// document has no meta line at all.
struct MetaCase {
  std::string name;
  std::string started_at;
  std::optional<double> duration;
  std::chrono::seconds zone;
  std::optional<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// MetaCase. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const MetaCase& c, std::ostream* out) { *out << c.name; }

class MetaLineTest : public testing::TestWithParam<MetaCase> {};

TEST_P(MetaLineTest, DateAndDurationParts) {
  const MetaCase& c = GetParam();
  // Built from the case instead of using kUtc, because some rows depend on a shift away from UTC.
  const core::FixedOffsetZone zone(c.zone);
  const Document document = build_document(
      SnapshotSpec{.started_at = c.started_at, .duration = c.duration, .include_notes = false}.build(), zone);
  EXPECT_EQ(document.meta_line, c.expected);
}

const double kInf = std::numeric_limits<double>::infinity();

// Midnight UTC at -5h becomes 7:00 PM on the previous day and year, while a start without an
// offset is taken as local time and not shifted. Durations are cut to whole minutes: 30 seconds
// give "0 min", and 3900 seconds are 65 minutes, so "1h 5m". Below one second, infinite and NaN
// durations are omitted. The names become test name suffixes, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetaLineTest,
    testing::Values(
        MetaCase{"Morning", "2026-03-04T09:05:00", std::nullopt, 0s, "March 4, 2026 at 9:05 AM"},
        MetaCase{"Midnight", "2026-03-04T00:30:00", 30.0, 0s, "March 4, 2026 at 12:30 AM  |  0 min"},
        MetaCase{"Noon", "2026-03-04T12:00:00", 3900.0, 0s, "March 4, 2026 at 12:00 PM  |  1h 5m"},
        MetaCase{"ZoneBehind", "2026-01-01T00:00:00+00:00", std::nullopt, -5h, "December 31, 2025 at 7:00 PM"},
        MetaCase{"NaiveIgnoresZone", "2026-01-01T00:00:00", std::nullopt, -5h, "January 1, 2026 at 12:00 AM"},
        MetaCase{"DurationOnly", "", 2520.0, 0s, "42 min"}, MetaCase{"UnderASecond", "nonsense", 0.4, 0s, std::nullopt},
        MetaCase{"Infinite", "", kInf, 0s, std::nullopt}, MetaCase{"NotANumber", "", std::nan(""), 0s, std::nullopt}),
    [](const testing::TestParamInfo<MetaCase>& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::document_export
