// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/fresh_export_read.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/wire/content/notes_records.h"
#include "api/wire/content/transcript_records.h"
#include "api_errors/problem_errors.h"
#include "crypto/sealed_envelope_fixture.h"
#include "document_export/export_errors.h"
#include "export_flow_fixtures.h"
#include "net_port/transport_error.h"
#include "sealing/sealed_metadata_custody.h"
#include "support/raised.h"

namespace elvarin::export_flow {
namespace {

using core::json::Value;
using custody::CustodyPurpose;
using document_export::ExportAuthorityLost;
using document_export::Provenance;

// Checks read_verified_export, which turns a protected meeting into a verified snapshot or
// refuses. A request from FreshExportReadTest joins an attempt captured from StillAuthority, a raw
// meeting source that plays back documents, and a ScriptedReader for the transcript and notes. The
// envelopes in the document are really sealed, under the same custody record and meeting id that
// the request later opens them with. One pass reads the document twice and asks for each readable
// selected section; a difference between the two document reads leads to a second pass, and the
// tests tell the passes apart by raw_reads and reader.asked.
const std::string kMeeting(crypto::kMeeting);

// Builds the same record on each call. Sealing in sealed() and opening through the request use
// separate calls, so the envelopes open only while the key bytes here stay fixed.
custody::CustodyRecord record() {
  custody::CustodyRecordFields fields;
  fields.account_id = crypto::kAccount;
  fields.state = custody::CustodyState::FULL;
  fields.captured_at = 1767225600.0;
  fields.recovery_secret = security::SecureBytes::copy_of(crypto::counting_bytes(16, 0x71));
  fields.uk_private = security::SecureBytes::copy_of(crypto::counting_bytes(32, 0x11));
  fields.uak_seed = security::SecureBytes::copy_of(crypto::counting_bytes(32, 0x31));
  fields.captured_rrev = 1;
  fields.captured_blob_digest = "1ef79b86460c8b94d88256a19393d39332941ddc3f72dad4b2ed0f3909d6e61e";
  return custody::CustodyRecord::make(std::move(fields));
}

// The export's trusted context; each use adds its own "obj".
Value trusted() {
  Value context = crypto::personal_trusted();
  context.erase("obj");
  context["id"] = kMeeting;
  return context;
}

Value sealed(std::string_view obj, std::string_view text) {
  Value ctx = crypto::personal_ctx(obj);
  ctx["id"] = kMeeting;
  return sealing::seal_envelope(crypto::bytes_of(text), ctx, record(), CustodyPurpose::RECOVERY, crypto::kUserKeyId);
}

Value facts(Value revision, std::string_view representation) {
  Value out = Value::object();
  out["revision"] = std::move(revision);
  out["representation"] = representation;
  return out;
}

// A protected meeting as GET /v1/meetings/{id} gives it.
Value meeting_document() {
  Value doc = Value::object();
  doc["id"] = kMeeting;
  doc["updated_at"] = "2026-03-04T11:00:00Z";
  // Must be present and null: the cases below refuse a document where it is missing or holds a
  // time.
  doc["deleted_at"] = nullptr;
  doc["transcript_status"] = "final";
  doc["notes_status"] = "ready";
  doc["content_state"] = Value::object();
  // Revisions 2 and 3 here, with 5 and 7 from the reader's default scripts, are the numbers that
  // the binding's object_revision is expected to list.
  doc["content_state"]["title"] = facts(2, "sealed");
  doc["content_state"]["speaker_renames"] = facts(3, "sealed");
  doc["title_envelope"] = sealed("title", "Weekly sync");
  doc["speaker_renames_envelope"] = sealed("speaker_renames", R"({"Speaker 1":"Ana"})");
  doc["started_at"] = "2026-03-04T10:30:00Z";
  doc["ended_at"] = "2026-03-04T11:00:00Z";
  doc["duration_seconds"] = 1800.5;
  return doc;
}

std::string transcript_body(std::string status = "final") {
  api::RemoteTranscript remote;
  remote.transcript = core::Transcript{{core::Segment("Speaker 1", 0.0, 2.5, "Hello there")}, "en", 2.5};
  remote.status = std::move(status);
  return remote.to_dict().dump();
}

std::string notes_body(std::string title = "Planning") {
  api::NotesEnvelope envelope;
  envelope.notes.title = std::move(title);
  envelope.notes.summary = "We agreed.";
  envelope.model = "notes-model";
  envelope.generated_at = "2026-03-04T11:05:00Z";
  return envelope.to_dict().dump();
}

// Makes the answer of a successful sealed read. The body is copied into secure memory, so a
// temporary string may be passed.
api::SealedRead sealed_read(std::int64_t revision, std::string_view body) {
  api::SealedRead read;
  read.representation = "sealed";
  read.revision = revision;
  read.plaintext = security::SecureBytes::copy_of(body);
  return read;
}

// Answers each section with what the test scripted, and records what it was asked.
struct ScriptedReader : ContentReader {
  std::function<api::SealedRead()> transcript = [] { return sealed_read(5, transcript_body()); };
  std::function<api::SealedRead()> notes = [] { return sealed_read(7, notes_body()); };
  // These three lists grow together, one entry per read, so the same index describes the same
  // call.
  std::vector<std::string> asked;
  std::vector<Value> contexts;
  std::vector<std::uint64_t> boundaries;

  api::SealedRead read_transcript(std::string_view meeting_id, const custody::CustodyRecord&, CustodyPurpose,
                                  const Value& context, std::uint64_t boundary) override {
    return answer("transcript", meeting_id, context, boundary, transcript);
  }
  api::SealedRead read_notes(std::string_view meeting_id, const custody::CustodyRecord&, CustodyPurpose,
                             const Value& context, std::uint64_t boundary) override {
    return answer("notes", meeting_id, context, boundary, notes);
  }
  api::SealedRead answer(std::string name, std::string_view meeting_id, const Value& context, std::uint64_t boundary,
                         const std::function<api::SealedRead()>& script) {
    EXPECT_EQ(meeting_id, kMeeting);
    // Recorded before the script runs, so a read that throws still counts as asked.
    asked.push_back(std::move(name));
    contexts.push_back(context);
    boundaries.push_back(boundary);
    return script();
  }
};

struct FreshExportReadTest : ::testing::Test {
  test::StillAuthority authority;
  // Members are built in this order, and the attempt needs a living authority: its boundary
  // provider reads the authority's field through a pointer.
  std::shared_ptr<const ExportAttempt> attempt = authority.capture();
  custody::CustodyRecord custody_record = record();
  Value context = trusted();
  ScriptedReader reader;
  // The documents the raw reads answer, in order; the last one repeats.
  std::vector<Value> documents{meeting_document()};
  std::function<void(std::size_t read)> raw_hook;
  std::size_t raw_reads = 0;
  bool include_notes = true;
  bool include_transcript = true;

  // Assembles the request from the fixture's current fields. A test sets documents, scripts and
  // the include flags first; the raw source and the reader still refer to the fixture, so their
  // counters can be checked after the read.
  ExportReadRequest request() {
    return ExportReadRequest{
        .meeting_id = kMeeting,
        .attempt = attempt,
        .raw_meeting =
            [this](std::string_view meeting_id, std::uint64_t boundary) {
              EXPECT_EQ(meeting_id, kMeeting);
              // 11 is the starting boundary of StillAuthority, which the attempt has pinned.
              EXPECT_EQ(boundary, 11u);
              const std::size_t read = raw_reads++;
              if (raw_hook) raw_hook(read);
              // With two documents, reads 0, 1, 2 and 3 give documents 0, 1, 1 and 1. The list
              // must not be empty, as size() - 1 would wrap.
              return documents[std::min(read, documents.size() - 1)];
            },
        .content_reader = reader,
        .opener_factory = sealing::make_envelope_opener,
        .record = custody_record,
        .purpose = CustodyPurpose::RECOVERY,
        .trusted = context,
        .include_notes = include_notes,
        .include_transcript = include_transcript,
    };
  }
  document_export::VerifiedExportSnapshot read() { return read_verified_export(request()); }
  // A refusal carries no text, and its evidence marks all four fields as unknown, so the caller
  // learns nothing about which step failed.
  void expect_refused() {
    const auto refused = test_support::raised<ExportReadRefused>([&] { (void)read(); });
    ASSERT_TRUE(refused);
    EXPECT_STREQ(refused->what(), "");
    const auto& evidence = ExportReadRefused::evidence();
    for (const Provenance p : {evidence.notes, evidence.transcript, evidence.title, evidence.speaker_renames}) {
      EXPECT_EQ(p, Provenance::UNKNOWN);
    }
  }
};

TEST_F(FreshExportReadTest, OpensEverySelectedFieldAndLabelsItsProvenance) {
  const auto snapshot = read();
  EXPECT_EQ(snapshot.meeting_id(), kMeeting);
  EXPECT_EQ(snapshot.title(), "Weekly sync");
  EXPECT_EQ(snapshot.speaker_renames(), (std::map<std::string, std::string>{{"Speaker 1", "Ana"}}));
  ASSERT_EQ(snapshot.transcript().segments.size(), 1u);
  EXPECT_EQ(snapshot.transcript().segments[0].text, "Hello there");
  EXPECT_EQ(snapshot.transcript().language, "en");
  ASSERT_TRUE(snapshot.notes());
  EXPECT_EQ(snapshot.notes()->summary, "We agreed.");
  EXPECT_EQ(snapshot.started_at(), "2026-03-04T10:30:00Z");
  EXPECT_EQ(snapshot.ended_at(), "2026-03-04T11:00:00Z");
  EXPECT_EQ(snapshot.duration_seconds(), 1800.5);
  const auto& evidence = snapshot.evidence();
  for (const Provenance p : {evidence.notes, evidence.transcript, evidence.title, evidence.speaker_renames}) {
    EXPECT_EQ(p, Provenance::OPENED);
  }
  EXPECT_TRUE(snapshot.include_notes());
  EXPECT_TRUE(snapshot.include_transcript());
  ASSERT_TRUE(snapshot.binding());
  EXPECT_EQ(snapshot.binding()->object_revision, R"([["title",2],["speaker_renames",3],["transcript",5],["notes",7]])");
  EXPECT_EQ(snapshot.binding()->representation, "sealed");
  // The token is the attempt object itself, compared by address, so an equal attempt from another
  // capture would not match.
  EXPECT_EQ(snapshot.binding()->authority_token.get(), static_cast<const void*>(attempt.get()));

  EXPECT_EQ(raw_reads, 2u);
  EXPECT_EQ(reader.asked, (std::vector<std::string>{"transcript", "notes"}));
  EXPECT_EQ(reader.boundaries, (std::vector<std::uint64_t>{11, 11}));
  // Each section is read under the trusted context with its own "obj" added; nothing else in the
  // context may differ.
  Value expected = trusted();
  expected["obj"] = "transcript";
  EXPECT_EQ(reader.contexts[0], expected);
  expected["obj"] = "notes";
  EXPECT_EQ(reader.contexts[1], expected);
  EXPECT_EQ(context, trusted());  // the caller's context is never changed
}

TEST_F(FreshExportReadTest, OnlyNotesSelectedNeverAsksForTheTranscript) {
  include_transcript = false;
  const auto snapshot = read();
  EXPECT_EQ(reader.asked, std::vector<std::string>{"notes"});
  EXPECT_EQ(snapshot.evidence().transcript, Provenance::UNKNOWN);
  EXPECT_TRUE(snapshot.transcript().segments.empty());
  EXPECT_EQ(snapshot.transcript().duration, 0.0);
  // An unselected section keeps its place in the list with null instead of a revision.
  EXPECT_EQ(snapshot.binding()->object_revision,
            R"([["title",2],["speaker_renames",3],["transcript",null],["notes",7]])");
}

TEST_F(FreshExportReadTest, NothingSelectedRefusesWithoutReading) {
  // Refused before the first raw read, since there is nothing to export.
  include_notes = include_transcript = false;
  expect_refused();
  EXPECT_EQ(raw_reads, 0u);
}

// What one status value must lead to. Provenance and read are separate because an expired section
// gives a usable result without being read.
struct StatusCase {
  const char* name;
  const char* section;                   // "transcript_status" or "notes_status"
  std::optional<Value> status;           // none: the member is missing
  std::optional<Provenance> provenance;  // none: refused
  bool read;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class SectionStatus : public FreshExportReadTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SectionStatus, DecidesWhetherTheSectionIsReadAndWhatItProves) {
  const StatusCase& c = GetParam();
  if (c.status) {
    documents[0][c.section] = *c.status;
  } else {
    // A missing member and a JSON null are separate cases; both refuse.
    documents[0].erase(c.section);
  }
  // Cuts the member name at the underscore: "transcript_status" becomes "transcript", the name the
  // reader records.
  const std::string section = std::string(c.section).substr(0, std::string(c.section).find('_'));
  if (c.provenance) {
    const auto snapshot = read();
    const Provenance got = section == "notes" ? snapshot.evidence().notes : snapshot.evidence().transcript;
    EXPECT_EQ(got, *c.provenance);
    if (*c.provenance == Provenance::ABSENT_AUTHORITATIVE && section == "transcript") {
      EXPECT_TRUE(snapshot.transcript().segments.empty());
    }
  } else {
    expect_refused();
  }
  const bool asked = std::count(reader.asked.begin(), reader.asked.end(), section) > 0;
  EXPECT_EQ(asked, c.read);
}

// A streaming transcript is still read and opened. Expired is accepted as proof of absence, with
// no read. Processing, failed and pending are neither content nor proven absence, so the export
// refuses instead of showing an empty section.
INSTANTIATE_TEST_SUITE_P(
    Statuses, SectionStatus,
    ::testing::Values(
        StatusCase{"TranscriptStreaming", "transcript_status", Value("streaming"), Provenance::OPENED, true},
        StatusCase{"TranscriptExpired", "transcript_status", Value("expired"), Provenance::ABSENT_AUTHORITATIVE, false},
        StatusCase{"TranscriptProcessing", "transcript_status", Value("processing"), std::nullopt, false},
        StatusCase{"TranscriptNull", "transcript_status", Value(), std::nullopt, false},
        StatusCase{"TranscriptMissing", "transcript_status", std::nullopt, std::nullopt, false},
        StatusCase{"NotesExpired", "notes_status", Value("expired"), Provenance::ABSENT_AUTHORITATIVE, false},
        StatusCase{"NotesFailed", "notes_status", Value("failed"), std::nullopt, false},
        StatusCase{"NotesPending", "notes_status", Value("pending"), std::nullopt, false}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

struct DocumentCase {
  const char* name;
  std::function<void(Value&)> edit;
};

void PrintTo(const DocumentCase& c, std::ostream* out) { *out << c.name; }

class UnusableDocument : public FreshExportReadTest, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(UnusableDocument, RefusesBeforeAnySectionIsRead) {
  // The one document repeats, so both raw reads would agree; the refusal comes from the edit and
  // not from drift.
  GetParam().edit(documents[0]);
  expect_refused();
  EXPECT_TRUE(reader.asked.empty());
}

// deleted_at has to be there and be null. TitleNotOpenable leaves the state saying sealed with no
// envelope to open, and RenamesUnknown does the reverse: the envelope stays but its revision facts
// go.
INSTANTIATE_TEST_SUITE_P(
    Documents, UnusableDocument,
    ::testing::Values(DocumentCase{"DeletedAtMissing", [](Value& d) { d.erase("deleted_at"); }},
                      DocumentCase{"DeletedAtSet", [](Value& d) { d["deleted_at"] = "2026-03-05T00:00:00Z"; }},
                      DocumentCase{"AnotherMeeting", [](Value& d) { d["id"] = crypto::kOtherAccount; }},
                      DocumentCase{"TitleNotOpenable", [](Value& d) { d.erase("title_envelope"); }},
                      DocumentCase{"RenamesUnknown", [](Value& d) { d["content_state"].erase("speaker_renames"); }},
                      DocumentCase{"NotAnObject", [](Value& d) { d = Value::array(); }}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) { return std::string(info.param.name); });

struct AnswerCase {
  const char* name;
  std::function<api::SealedRead()> notes;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class UnusableSection : public FreshExportReadTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UnusableSection, RefusesTheWholeExport) {
  // Only the notes answer is bad, and the transcript is fine, yet no partial snapshot comes back.
  reader.notes = GetParam().notes;
  expect_refused();
}

// NotJson is cut off in the middle of an object, NotUtf8 uses bytes that UTF-8 does not allow, and
// TranscriptShaped is valid JSON of the wrong kind. NotFound matters most: a 404 is a refusal and
// does not count as proof that notes are absent.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnusableSection,
    ::testing::Values(AnswerCase{"PlaintextRead",
                                 [] {
                                   api::SealedRead read;
                                   read.representation = "plaintext";
                                   read.content = api::NotesEnvelope::from_dict(Value::parse(notes_body()));
                                   return read;
                                 }},
                      AnswerCase{"NegativeRevision", [] { return sealed_read(-1, notes_body()); }},
                      AnswerCase{"NoPlaintext",
                                 [] {
                                   api::SealedRead read = sealed_read(7, notes_body());
                                   read.plaintext.reset();
                                   return read;
                                 }},
                      AnswerCase{"NotJson", [] { return sealed_read(7, "{\"notes\":"); }},
                      AnswerCase{"NotUtf8", [] { return sealed_read(7, "\xff\xfe"); }},
                      AnswerCase{"TranscriptShaped", [] { return sealed_read(7, transcript_body()); }},
                      AnswerCase{"NotFound", []() -> api::SealedRead { throw api::NotFoundError("not_found", 404); }},
                      AnswerCase{
                          "ConnectionFailed",
                          []() -> api::SealedRead { throw net::TransportError(net::TransportFailure::kConnect); }}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(FreshExportReadTest, AFailedRawReadIsARefusalNeverAnEmptyDocument) {
  raw_hook = [](std::size_t) { throw net::TransportError(net::TransportFailure::kTimeout); };
  expect_refused();
}

TEST_F(FreshExportReadTest, DriftOnTheFirstPassIsReadAgainAndKeptWhenTheSectionsHoldStill) {
  Value moved = meeting_document();
  moved["updated_at"] = "2026-03-04T11:01:00Z";
  // Reads 0 and 1 differ, which makes the first pass drift. Reads 2 and 3 both give the moved
  // document, and the sections return revisions 5 and 7 again, so the second pass is kept.
  documents = {meeting_document(), moved};
  const auto snapshot = read();
  EXPECT_EQ(raw_reads, 4u);
  EXPECT_EQ(reader.asked, (std::vector<std::string>{"transcript", "notes", "transcript", "notes"}));
  EXPECT_EQ(snapshot.title(), "Weekly sync");
}

TEST_F(FreshExportReadTest, ASectionRevisionThatMovesBetweenPassesRefuses) {
  Value moved = meeting_document();
  moved["updated_at"] = "2026-03-04T11:01:00Z";
  documents = {meeting_document(), moved};
  int notes_reads = 0;
  // The document settles on the second pass as in the test above, but the notes go from revision 7
  // to 8, so the two passes do not describe the same content.
  reader.notes = [&] { return sealed_read(++notes_reads == 1 ? 7 : 8, notes_body()); };
  expect_refused();
}

TEST_F(FreshExportReadTest, DriftOnBothPassesRefuses) {
  std::vector<Value> drifting;
  for (int i = 0; i < 4; ++i) {
    Value doc = meeting_document();
    // The first pass sees 11:00 and 11:01, the second 11:02 and 11:03. Four raw reads in total
    // show that there is no third pass.
    doc["updated_at"] = "2026-03-04T11:0" + std::to_string(i) + ":00Z";
    drifting.push_back(doc);
  }
  documents = drifting;
  expect_refused();
  EXPECT_EQ(raw_reads, 4u);
}

TEST_F(FreshExportReadTest, ABlankTitleGivesWayToTheNotesOwnTitleTrimmed) {
  // The title is plaintext at revision 0 and the document holds no title text, so the name comes
  // from the notes. Its evidence is then that of the opened notes, while the binding keeps
  // revision 0 for the title.
  documents[0]["content_state"]["title"] = facts(0, "plaintext");
  documents[0].erase("title_envelope");
  reader.notes = [] { return sealed_read(7, notes_body("  Planning review \n")); };
  const auto snapshot = read();
  EXPECT_EQ(snapshot.title(), "Planning review");
  EXPECT_EQ(snapshot.evidence().title, Provenance::OPENED);
  EXPECT_EQ(snapshot.binding()->object_revision, R"([["title",0],["speaker_renames",3],["transcript",5],["notes",7]])");
}

TEST_F(FreshExportReadTest, ACancelWhileASectionReadIsInFlightLosesTheAuthority) {
  reader.transcript = [&] {
    // The stop arrives while the transcript is being read. The answer is good, but the attempt is
    // checked before the notes are requested, so the result is lost authority and not a refusal.
    authority.cancel.request_stop();
    return sealed_read(5, transcript_body());
  };
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { (void)read(); }));
  EXPECT_TRUE(attempt->dead());
  EXPECT_EQ(reader.asked, std::vector<std::string>{"transcript"});
}

TEST_F(FreshExportReadTest, LostAuthorityFromAnyStepPassesThroughUnchanged) {
  // Three sources throw in turn: the raw read, a section read and the opener factory. Lost
  // authority must keep its own type, unlike the other failures tested at these points, which
  // become ExportReadRefused.
  raw_hook = [](std::size_t) { throw ExportAuthorityLost(); };
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { (void)read(); }));

  raw_hook = nullptr;
  reader.notes = []() -> api::SealedRead { throw ExportAuthorityLost(); };
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { (void)read(); }));

  ExportReadRequest lost_opener = request();
  lost_opener.opener_factory = [](const custody::CustodyRecord&, CustodyPurpose,
                                  const Value&) -> sealing::EnvelopeOpener { throw ExportAuthorityLost(); };
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { (void)read_verified_export(lost_opener); }));
}

TEST_F(FreshExportReadTest, AGrownBoundaryIsNoticedAfterTheFirstRawRead) {
  // The read itself was given 11; the authority answers 12 afterwards, so the check that follows
  // fails before any section is asked for.
  raw_hook = [&](std::size_t) { ++authority.boundary; };
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { (void)read(); }));
  EXPECT_TRUE(reader.asked.empty());
}

TEST_F(FreshExportReadTest, AnOpenerFactoryThatFailsOrGivesNothingRefuses) {
  ExportReadRequest failing = request();
  failing.opener_factory = [](const custody::CustodyRecord&, CustodyPurpose, const Value&) -> sealing::EnvelopeOpener {
    throw core::RuntimeError("vault said no");
  };
  EXPECT_TRUE(test_support::raised<ExportReadRefused>([&] { (void)read_verified_export(failing); }));
  ExportReadRequest empty = request();
  // An empty opener is refused like a factory that throws, instead of being called.
  empty.opener_factory = [](const custody::CustodyRecord&, CustodyPurpose, const Value&) {
    return sealing::EnvelopeOpener();
  };
  EXPECT_TRUE(test_support::raised<ExportReadRefused>([&] { (void)read_verified_export(empty); }));
}

}  // namespace
}  // namespace elvarin::export_flow
