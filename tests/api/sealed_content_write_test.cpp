// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Whole sealed writes, commits, inline objects and the local refusals that
// keep a write off the wire.
#include <gtest/gtest.h>

#include "sealed_content_fixture.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::sealed_refusal;

// Runs sealed writes, commits and inline objects through SealedContentClient and checks both what
// reaches the fake backend and what is refused before any request. Transcript and notes are
// sealed, uploaded as sealed_write and committed by upload handle with a base revision and a write
// id, while a title goes inline in one PUT. Some tests take these steps one by one to reach a
// state between them. The refusal tests use the backend's request count and latch.calls to tell
// how far a call got. bytes_of only views its text, so that text must outlive the call it is
// passed to.
std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

TEST_F(SealedContentTest, ASealedWriteTakesOneLatchCallAndCommitsWhatOpensToThePlaintext) {
  latch.floor = RecordingLatch::Floor::kSealed;
  SealedContentClient client = sealed();
  // Chosen here rather than left to the client, so that the same id can be looked for in the
  // commit header and inside the envelope.
  const std::string wid = core::uuid7();

  const SealedCommitResponse receipt =
      client.write_sealed_content("notes", meeting, bytes_of("# Notes"), 0, custody(), key_id, wid);

  // Writing on base revision 0 creates revision 1.
  EXPECT_EQ(receipt.revision, 1);
  EXPECT_FALSE(receipt.replayed);
  // The upload and the commit are two steps of one write and share a single latch call.
  ASSERT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(latch.calls[0].projection, "notes");
  const auto commits = backend.requests_to("POST", "/v1/meetings/" + meeting + "/notes:sealed");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].header("Elvarin-Write-Id"), wid);
  EXPECT_EQ(commits[0].header("Elvarin-Base-Revision"), "0");
  const auto envelope = store().sealed_object(account, meeting, "notes");
  ASSERT_TRUE(envelope.has_value());
  // The write id is part of the envelope's context as well as a header; the two must agree for the
  // envelope to belong to this write.
  EXPECT_EQ((*envelope)["ctx"]["wid"], wid);
  // Opening the stored object with the custody key and an independently built context shows that
  // the commit kept a usable envelope, not merely some bytes.
  const security::SecureBytes opened = crypto::open_envelope(*envelope, custody().envelope, trusted("notes"));
  EXPECT_EQ(opened.text(), "# Notes");
  // The commit refers to the uploaded content and must not repeat the plaintext in its own body.
  EXPECT_EQ(commits[0].body.find("# Notes"), std::string::npos);
}

TEST_F(SealedContentTest, AResentCommitIsAReplayedSuccess) {
  SealedContentClient client = sealed();
  const std::string envelope =
      client.seal_payload(bytes_of("words"), "transcript", meeting, core::uuid7(), custody(), key_id);
  const SealedUploadCompletion done =
      client.upload_payload("sealed_write", "transcript", meeting, 0, bytes_of(envelope));
  const std::string wid = core::uuid7();
  // The first commit moves the object from revision 0 to 1.
  EXPECT_FALSE(client.commit_transcript(meeting, *done.upload_handle, 0, wid, std::nullopt).replayed);
  // Same handle, base and write id as before. Base 0 is out of date by now, yet the repeat is
  // recognised by its write id and reports revision 1 again instead of a conflict or a revision 2.
  const SealedCommitResponse again = client.commit_transcript(meeting, *done.upload_handle, 0, wid, std::nullopt);
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(again.revision, 1);
}

TEST_F(SealedContentTest, NamedConflictsBecomeSealedRefusalsAndOthersStayAsTheyAre) {
  SealedContentClient client = sealed();
  const std::string route = "/v1/meetings/{id}/notes:sealed";
  // The fault answers before the store sees the commit, so the made-up handle uh-x is never looked
  // up.
  backend.fail("POST", route, Fault::respond(sealed_refusal("wid_conflict")));
  const auto refusal =
      raised<SealedContentRefusal>([&] { client.commit_notes(meeting, "uh-x", 0, core::uuid7(), std::nullopt); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->refusal_reason(), "wid_conflict");
  // The general code stays "conflict"; the specific cause is available only through
  // refusal_reason().
  EXPECT_EQ(refusal->code(), "conflict");
  EXPECT_EQ(refusal->status(), 409);

  // The same status and code, but with no named reason, which is all that separates the two
  // outcomes.
  backend.fail("POST", route, Fault::problem(409, "conflict"));
  // The sealed type is caught first, so that a refusal wrongly raised as one cannot be accepted by
  // the broader ConflictError handler.
  try {
    client.commit_notes(meeting, "uh-x", 0, core::uuid7(), std::nullopt);
    FAIL() << "refused";
  } catch (const SealedContentRefusal&) {
    FAIL() << "a conflict without a contract reason is not a sealed refusal";
  } catch (const ConflictError& error) {
    EXPECT_EQ(error.code(), "conflict");
  }
}

TEST_F(SealedContentTest, AnInlineTitleCarriesTheEnvelopeAndTheWriteHeaders) {
  latch.floor = RecordingLatch::Floor::kSealed;
  SealedContentClient client = sealed();
  const std::string wid = core::uuid7();
  // The envelope is parsed because an inline write takes a JSON value, and it is sealed under the
  // same wid as the PUT below, since a different one would be refused locally.
  const core::json::Value envelope =
      core::json::Value::parse(client.seal_payload(bytes_of("Standup"), "title", meeting, wid, custody(), key_id));
  const SealedCommitResponse receipt = client.put_small_content(meeting, "title", envelope, 0, wid, std::nullopt);
  EXPECT_EQ(receipt.revision, 1);
  const auto puts = backend.requests_to("PUT", "/v1/meetings/" + meeting + "/content/title");
  ASSERT_EQ(puts.size(), 1u);
  // Compares the whole body, so any extra field beside the envelope, such as a readable title,
  // fails the test.
  EXPECT_EQ(core::json::Value::parse(puts[0].body), (core::json::Value{{"envelope", envelope}}));
  EXPECT_EQ(puts[0].header("Elvarin-Write-Id"), wid);
  // Sealing adds no latch call of its own; the one counted here belongs to the PUT.
  EXPECT_EQ(latch.calls.size(), 1u);
}

// What a sealed write carries must be an envelope of that very write:
// plaintext, or an envelope of another object, meeting, account or write,
// is refused after the latch call and before anything is sent.
TEST_F(SealedContentTest, ASealedWriteCarryingAnythingButItsOwnEnvelopeNeverLeaves) {
  latch.floor = RecordingLatch::Floor::kSealed;
  SealedContentClient client = sealed();
  const std::string wid = core::uuid7();
  // Builds genuine envelopes that differ from the expected one in a single respect, so each case
  // below tests one binding alone.
  const auto sealed_by = [&](SealedContentClient& by, std::string_view obj, std::string_view owner,
                             std::string_view write_id) {
    return core::json::Value::parse(by.seal_payload(bytes_of("Standup"), obj, owner, write_id, custody(), key_id));
  };
  // Sealing takes no account argument, so the mismatch is made by editing the context afterwards.
  core::json::Value other_account = sealed_by(client, "title", meeting, wid);
  other_account["ctx"]["acct"] = core::uuid7();
  // Everything but the version fits this write, which shows that the version is checked in its own
  // right.
  core::json::Value version_one = sealed_by(client, "title", meeting, wid);
  version_one["ctx"]["v"] = 1;
  const std::vector<std::pair<std::string, core::json::Value>> inline_cases = {
      {"plaintext", core::json::Value{{"title", "Standup"}}},
      {"another object", sealed_by(client, "speaker_renames", meeting, wid)},
      {"another meeting", sealed_by(client, "title", core::uuid7(), wid)},
      {"another account", other_account},
      {"another write", sealed_by(client, "title", meeting, core::uuid7())},
      {"version 1", version_one},
  };
  for (const auto& [name, envelope] : inline_cases) {
    SCOPED_TRACE(name);
    // Both records are cleared for each case, so the counts of 0 and 1 below hold for that case
    // alone.
    backend.clear_requests();
    latch.calls.clear();
    const auto refusal = raised<SealedDeclarationRefusal>(
        [&, &envelope = envelope] { client.put_small_content(meeting, "title", envelope, 0, wid, std::nullopt); });
    ASSERT_TRUE(refusal.has_value());
    EXPECT_STREQ(refusal->what(), "A sealed write must carry a version-2 envelope of this object.");
    EXPECT_EQ(backend.request_count(), 0u);
    // The latch comes before the envelope check, so even a refused write has made its one call.
    EXPECT_EQ(latch.calls.size(), 1u);
  }

  const std::string notes_elsewhere =
      client.seal_payload(bytes_of("# Notes"), "notes", core::uuid7(), wid, custody(), key_id);
  // Three ways to fail: JSON that is no envelope, text that is not JSON, and a valid notes
  // envelope sealed for another meeting.
  for (const std::string& payload : {std::string(R"({"title":"Standup"})"), std::string("# Notes"), notes_elsewhere}) {
    // Cut to 20 characters because a whole envelope would swamp the failure output.
    SCOPED_TRACE(payload.substr(0, 20));
    backend.clear_requests();
    EXPECT_THROW(client.upload_payload("sealed_write", "notes", meeting, 0, bytes_of(payload)),
                 SealedDeclarationRefusal);
    EXPECT_EQ(backend.request_count(), 0u);
  }
  // A processing input is the one plaintext upload the contract allows.
  EXPECT_NO_THROW(client.upload_payload("processing_input", "notes", meeting, 0, bytes_of("# Notes")));
}

// The service, too, refuses plaintext on a sealed route: an inline object
// and a commit of an upload that is not an envelope are never stored.
TEST_F(SealedContentTest, TheServiceRefusesASealedWriteThatIsNotAnEnvelope) {
  SealedContentClient client = sealed();
  // Built by hand and sent with sealed_request, because put_small_content would stop this body
  // before it reached the service.
  SealedRequestOptions inline_write;
  // The write headers are well formed, which leaves the body as the reason for the 400.
  inline_write.headers = sealed_write_headers(0, core::uuid7());
  inline_write.json = core::json::Value{{"envelope", {{"title", "Standup"}}}};
  const auto refused = raised<ElvarinAPIError>(
      [&] { api->sealed_request("PUT", "/v1/meetings/" + meeting + "/content/title", std::move(inline_write)); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status(), 400);
  // Revision 0 means that no title has been stored.
  EXPECT_EQ(store().revision(account, meeting, "title"), 0);

  const std::string plaintext = R"({"notes":"# Notes"})";
  // The size and digest are those of the plaintext itself, so the upload is consistent and
  // completes; the refusal can then only come from the commit.
  const SealedDeclaration declared =
      declare_payload("sealed_write", "notes", meeting, 0, SealedPayload(bytes_of(plaintext)));
  // The session is driven step by step because upload_payload would refuse this content locally.
  const SealedUploadSession session = client.create_upload(declared, core::uuid7(), std::nullopt);
  SealedRequestOptions chunk;
  chunk.content = plaintext;
  chunk.headers = {{"Content-Type", "application/octet-stream"}};
  // The short text fits in one chunk, so index 0 is the whole upload.
  api->sealed_request("PUT", "/v1/content/uploads/" + session.upload_id + "/chunks/0", std::move(chunk));
  const SealedUploadCompletion done =
      client.complete_upload(session, declared.total_bytes, declared.sha256, std::nullopt);
  // The handle is genuine and the base revision current; what the service turns down is the
  // content behind the handle.
  const auto commit = raised<ElvarinAPIError>(
      [&] { client.commit_notes(meeting, *done.upload_handle, 0, core::uuid7(), std::nullopt); });
  ASSERT_TRUE(commit.has_value());
  EXPECT_EQ(commit->status(), 400);
  EXPECT_FALSE(store().sealed_object(account, meeting, "notes").has_value());
}

// Each refusal is raised before any request, and those of a wrong object
// kind before the latch call too.
struct LocalRefusalCase {
  const char* name;
  // Receives the fixture as well as the client, since some calls need its meeting, custody or key
  // id.
  std::function<void(SealedContentClient&, const SealedContentTest&)> call;
  const char* message;
  // 1 when the check comes after the latch, 0 when it comes before. This pins the order of the
  // checks, which the message alone would not show.
  std::size_t latch_calls;
};
void PrintTo(const LocalRefusalCase& c, std::ostream* out) { *out << c.name; }

// The table's lambdas are not members of the fixture, so they reach its state through these public
// accessors.
class SealedLocalRefusalTest : public SealedContentTest, public ::testing::WithParamInterface<LocalRefusalCase> {
 public:
  const std::string& meeting_id() const { return meeting; }
  SealedCustody full_custody() const { return custody(); }
  const std::string& kid() const { return key_id; }
};

TEST_P(SealedLocalRefusalTest, NothingIsSent) {
  const LocalRefusalCase& c = GetParam();
  SealedContentClient client = sealed();
  // The fixture is passed as *this, which is what makes the downcasts in the table valid.
  const auto refusal = raised<SealedDeclarationRefusal>([&] { c.call(client, *this); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_STREQ(refusal->what(), c.message);
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(latch.calls.size(), c.latch_calls);
}

// Fills in a fresh meeting id, revision 0 and a digest of the right length, so that the purpose,
// object or size under test is what gets refused.
SealedDeclaration declaration(std::string purpose, std::string obj, std::int64_t total) {
  return SealedDeclaration{std::move(purpose), std::move(obj), core::uuid7(), 0, total, std::string(64, 'a')};
}

// Each row makes one call that must fail. The wrong pair, the size ceiling and the wrong object
// kind are caught with no latch call; an empty payload, a bad revision and a bad write id are
// caught after one.
INSTANTIATE_TEST_SUITE_P(
    Table, SealedLocalRefusalTest,
    ::testing::Values(LocalRefusalCase{"EmptyPayload",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         // The length is taken from the payload inside
                                         // upload_payload, after the latch, so this row expects
                                         // one call where the declared sizes below expect none.
                                         c.upload_payload("processing_input", "notes", core::uuid7(), 0, {});
                                       },
                                       "declared_total_bytes must be at least one byte.", 1},
                      LocalRefusalCase{"OneByteOverTheSealedTranscriptCap",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         // No payload of this size is built: the declaration alone
                                         // states 89,544,025 bytes, and the check needs only that
                                         // number.
                                         c.create_upload(declaration("sealed_write", "transcript", 89'544'025),
                                                         core::uuid7(), std::nullopt);
                                       },
                                       "declared_total_bytes exceeds its contract ceiling.", 0},
                      LocalRefusalCase{"UnsupportedPair",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         // A small, valid size, so the pair itself is at fault: a
                                         // title is written inline and has no upload.
                                         c.create_upload(declaration("sealed_write", "title", 10), core::uuid7(),
                                                         std::nullopt);
                                       },
                                       "Unsupported upload purpose and object pair.", 0},
                      LocalRefusalCase{"NegativeBaseRevision",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         // Zero is a valid base, used for an object that has no
                                         // revision yet, so -1 is the nearest value that must
                                         // fail.
                                         c.commit_transcript(core::uuid7(), "uh-1", -1, core::uuid7(), std::nullopt);
                                       },
                                       "Elvarin-Base-Revision must be a non-negative integer.", 1},
                      LocalRefusalCase{"EmptyWriteId",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         c.commit_notes(core::uuid7(), "uh-1", 0, "", std::nullopt);
                                       },
                                       "Elvarin-Write-Id must be a canonical UUIDv7.", 1},
                      LocalRefusalCase{"UppercaseWriteId",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         // Starts from a valid id and changes only the case of its
                                         // letters, because the canonical form is lowercase. The
                                         // cast to unsigned char matters since std::toupper is
                                         // undefined for negative values.
                                         std::string wid = core::uuid7();
                                         for (char& ch : wid)
                                           ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                                         c.commit_notes(core::uuid7(), "uh-1", 0, wid, std::nullopt);
                                       },
                                       "Elvarin-Write-Id must be a canonical UUIDv7.", 1},
                      LocalRefusalCase{"Version4WriteId",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         // The third group, 4c3d, begins with the version digit: 4
                                         // here, where a UUIDv7 has 7. The rest of the id is well
                                         // formed.
                                         c.commit_notes(core::uuid7(), "uh-1", 0,
                                                        "0190b5a8-7b1e-4c3d-9f00-000000000001", std::nullopt);
                                       },
                                       "Elvarin-Write-Id must be a canonical UUIDv7.", 1},
                      LocalRefusalCase{"BadWriteIdOfAWholeWriteBeforeSealing",
                                       [](SealedContentClient& c, const SealedContentTest& t) {
                                         // static_cast does no check at run time. It holds because
                                         // this table is used only by SealedLocalRefusalTest,
                                         // which passes itself.
                                         const auto& test = static_cast<const SealedLocalRefusalTest&>(t);
                                         // The content, custody and key are all usable, so the
                                         // write id alone stops the call, and it does so before an
                                         // upload session is opened.
                                         c.write_sealed_content("notes", test.meeting_id(), bytes_of("n"), 0,
                                                                test.full_custody(), test.kid(), "not-a-uuid");
                                       },
                                       "Elvarin-Write-Id must be a canonical UUIDv7.", 1},
                      LocalRefusalCase{"WholeWriteOfATitle",
                                       [](SealedContentClient& c, const SealedContentTest& t) {
                                         const auto& test = static_cast<const SealedLocalRefusalTest&>(t);
                                         // No write id is passed here; the object kind is refused
                                         // before the latch is called.
                                         c.write_sealed_content("title", test.meeting_id(), bytes_of("t"), 0,
                                                                test.full_custody(), test.kid());
                                       },
                                       "Only transcript and notes are sealed commits.", 0},
                      LocalRefusalCase{"InlineFolderName",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         // The empty object is no envelope either, but the kind is
                                         // checked first, so the message speaks of the writer and
                                         // the latch count stays 0.
                                         c.put_small_content(core::uuid7(), "folder_name", core::json::Value::object(),
                                                             0, core::uuid7(), std::nullopt);
                                       },
                                       "Use the dedicated writer for this object.", 0},
                      LocalRefusalCase{"InlineNotes",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         // Notes are a supported object that takes the upload and
                                         // commit route, so being a known name is not enough for
                                         // an inline write.
                                         c.put_small_content(core::uuid7(), "notes", core::json::Value::object(), 0,
                                                             core::uuid7(), std::nullopt);
                                       },
                                       "Use the dedicated writer for this object.", 0}),
    [](const ::testing::TestParamInfo<LocalRefusalCase>& info) { return info.param.name; });

struct ReadinessCase {
  const char* name;
  // Passed to custody(); false gives the pending custody of the first row.
  bool full;
  // A factory, so each test builds its own SealedV2Ready when it runs instead of sharing one
  // stored in the table.
  std::function<SealedV2Ready()> ready;
};
void PrintTo(const ReadinessCase& c, std::ostream* out) { *out << c.name; }

class SealedReadinessTest : public SealedContentTest, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(SealedReadinessTest, ANotReadyWriteIsRefusedLocallyAndNothingIsSent) {
  const ReadinessCase& c = GetParam();
  // Readiness belongs to the client and custody to the call; the write needs both, and either one
  // failing gives the same error.
  SealedContentClient client = sealed(c.ready());
  const auto refusal = raised<SealedV2NotReadyError>(
      [&] { client.write_sealed_content("transcript", meeting, bytes_of("t"), 0, custody(c.full), key_id); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->code(), "sealed_v2_ready_refused");
  EXPECT_EQ(refusal->status(), 409);
  // The error is made locally, so it has the status and code of a conflict but no detail text from
  // a server.
  EXPECT_FALSE(refusal->detail().has_value());
  EXPECT_EQ(refusal->copy_key(), "refusal.sealed_v2_ready_refused");
  EXPECT_EQ(backend.request_count(), 0u);
}

// The first row is ready but lacks full custody, and the others have full custody but are not
// ready. A flag and a check function must lead to the same refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, SealedReadinessTest,
    ::testing::Values(ReadinessCase{"PendingCustodyEvenWhenReady", false, [] { return SealedV2Ready(true); }},
                      ReadinessCase{"NotReady", true, [] { return SealedV2Ready(false); }},
                      ReadinessCase{"ReadinessCheckAnswersNotReady", true,
                                    [] { return SealedV2Ready(std::function<bool()>([] { return false; })); }},
                      ReadinessCase{"ReadinessCheckRaises", true,
                                    [] {
                                      // A check that throws counts as not ready, and its own
                                      // exception must not reach the caller. The explicit bool
                                      // return type is needed because a lambda that only throws
                                      // would be deduced as void and would not convert to
                                      // std::function<bool()>.
                                      return SealedV2Ready(std::function<bool()>(
                                          []() -> bool { throw core::OSError("vault unreachable", 5); }));
                                    }}),
    [](const ::testing::TestParamInfo<ReadinessCase>& info) { return info.param.name; });

TEST_F(SealedContentTest, ALatchRefusalPropagatesUnchangedBeforeAnythingIsSealed) {
  // A sealed write passes a sealed floor: only a latch whose storage refuses stops it.
  latch.floor = RecordingLatch::Floor::kSealed;
  latch.refuse = [] { throw LatchRefused(); };
  SealedContentClient client = sealed();
  // The storage refusal must arrive as LatchRefused itself, not wrapped in or replaced by one of
  // the client's sealed errors.
  EXPECT_THROW(client.write_sealed_content("notes", meeting, bytes_of("n"), 0, custody(), key_id), LatchRefused);
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(SealedContentTest, ABoundaryThatMovedRefusesTheUpload) {
  SealedContentClient client = sealed();
  // Any value other than the current boundary will do. This one is ahead of it rather than behind,
  // so the refusal cannot rest on a test for older values alone.
  const std::uint64_t stale = api->credential_boundary() + 1;
  EXPECT_THROW(client.upload_payload("processing_input", "notes", meeting, 0, bytes_of("x"), stale),
               StaleSessionRefusal);
  // The mismatch has to be noticed before the session is opened, so that nothing goes out under
  // credentials other than those the caller started with.
  EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace elvarin::api
