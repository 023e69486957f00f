// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Whole sealed writes, commits, inline objects and the local refusals that
// keep a write off the wire.
#include <gtest/gtest.h>

#include "sealed_content_fixture.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::sealed_refusal;

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

TEST_F(SealedContentTest, ASealedWriteTakesOneLatchCallAndCommitsWhatOpensToThePlaintext) {
  SealedContentClient client = sealed();
  const std::string wid = core::uuid7();

  const SealedCommitResponse receipt =
      client.write_sealed_content("notes", meeting, bytes_of("# Notes"), 0, custody(), key_id, wid);

  EXPECT_EQ(receipt.revision, 1);
  EXPECT_FALSE(receipt.replayed);
  ASSERT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(latch.calls[0].projection, "notes");
  const auto commits = backend.requests_to("POST", "/v1/meetings/" + meeting + "/notes:sealed");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].header("Elvarin-Write-Id"), wid);
  EXPECT_EQ(commits[0].header("Elvarin-Base-Revision"), "0");
  const auto envelope = store().sealed_object(account, meeting, "notes");
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ((*envelope)["ctx"]["wid"], wid);
  const security::SecureBytes opened = crypto::open_envelope(*envelope, custody().envelope, trusted("notes"));
  EXPECT_EQ(opened.text(), "# Notes");
  EXPECT_EQ(commits[0].body.find("# Notes"), std::string::npos);
}

TEST_F(SealedContentTest, AResentCommitIsAReplayedSuccess) {
  SealedContentClient client = sealed();
  const std::string envelope =
      client.seal_payload(bytes_of("words"), "transcript", meeting, core::uuid7(), custody(), key_id);
  const SealedUploadCompletion done =
      client.upload_payload("sealed_write", "transcript", meeting, 0, bytes_of(envelope));
  const std::string wid = core::uuid7();
  EXPECT_FALSE(client.commit_transcript(meeting, *done.upload_handle, 0, wid, std::nullopt).replayed);
  const SealedCommitResponse again = client.commit_transcript(meeting, *done.upload_handle, 0, wid, std::nullopt);
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(again.revision, 1);
}

TEST_F(SealedContentTest, NamedConflictsBecomeSealedRefusalsAndOthersStayAsTheyAre) {
  SealedContentClient client = sealed();
  const std::string route = "/v1/meetings/{id}/notes:sealed";
  backend.fail("POST", route, Fault::respond(sealed_refusal("wid_conflict")));
  const auto refusal =
      raised<SealedContentRefusal>([&] { client.commit_notes(meeting, "uh-x", 0, core::uuid7(), std::nullopt); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->refusal_reason(), "wid_conflict");
  EXPECT_EQ(refusal->code(), "conflict");
  EXPECT_EQ(refusal->status(), 409);

  backend.fail("POST", route, Fault::problem(409, "conflict"));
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
  SealedContentClient client = sealed();
  const std::string wid = core::uuid7();
  const core::json::Value envelope =
      core::json::Value::parse(client.seal_payload(bytes_of("Standup"), "title", meeting, wid, custody(), key_id));
  const SealedCommitResponse receipt = client.put_small_content(meeting, "title", envelope, 0, wid, std::nullopt);
  EXPECT_EQ(receipt.revision, 1);
  const auto puts = backend.requests_to("PUT", "/v1/meetings/" + meeting + "/content/title");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(core::json::Value::parse(puts[0].body), (core::json::Value{{"envelope", envelope}}));
  EXPECT_EQ(puts[0].header("Elvarin-Write-Id"), wid);
  EXPECT_EQ(latch.calls.size(), 1u);
}

// Each refusal is raised before any request, and those of a wrong object
// kind before the latch call too.
struct LocalRefusalCase {
  const char* name;
  std::function<void(SealedContentClient&, const SealedContentTest&)> call;
  const char* message;
  std::size_t latch_calls;
};
void PrintTo(const LocalRefusalCase& c, std::ostream* out) { *out << c.name; }

class SealedLocalRefusalTest : public SealedContentTest, public ::testing::WithParamInterface<LocalRefusalCase> {
 public:
  const std::string& meeting_id() const { return meeting; }
  SealedCustody full_custody() const { return custody(); }
  const std::string& kid() const { return key_id; }
};

TEST_P(SealedLocalRefusalTest, NothingIsSent) {
  const LocalRefusalCase& c = GetParam();
  SealedContentClient client = sealed();
  const auto refusal = raised<SealedDeclarationRefusal>([&] { c.call(client, *this); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_STREQ(refusal->what(), c.message);
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(latch.calls.size(), c.latch_calls);
}

SealedDeclaration declaration(std::string purpose, std::string obj, std::int64_t total) {
  return SealedDeclaration{std::move(purpose), std::move(obj), core::uuid7(), 0, total, std::string(64, 'a')};
}

INSTANTIATE_TEST_SUITE_P(
    Table, SealedLocalRefusalTest,
    ::testing::Values(LocalRefusalCase{"EmptyPayload",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         c.upload_payload("processing_input", "notes", core::uuid7(), 0, {});
                                       },
                                       "declared_total_bytes must be at least one byte.", 1},
                      LocalRefusalCase{"OneByteOverTheSealedTranscriptCap",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         c.create_upload(declaration("sealed_write", "transcript", 89'544'025),
                                                         core::uuid7(), std::nullopt);
                                       },
                                       "declared_total_bytes exceeds its contract ceiling.", 0},
                      LocalRefusalCase{"UnsupportedPair",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         c.create_upload(declaration("sealed_write", "title", 10), core::uuid7(),
                                                         std::nullopt);
                                       },
                                       "Unsupported upload purpose and object pair.", 0},
                      LocalRefusalCase{"NegativeBaseRevision",
                                       [](SealedContentClient& c, const SealedContentTest&) {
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
                                         std::string wid = core::uuid7();
                                         for (char& ch : wid)
                                           ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                                         c.commit_notes(core::uuid7(), "uh-1", 0, wid, std::nullopt);
                                       },
                                       "Elvarin-Write-Id must be a canonical UUIDv7.", 1},
                      LocalRefusalCase{"Version4WriteId",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         c.commit_notes(core::uuid7(), "uh-1", 0,
                                                        "0190b5a8-7b1e-4c3d-9f00-000000000001", std::nullopt);
                                       },
                                       "Elvarin-Write-Id must be a canonical UUIDv7.", 1},
                      LocalRefusalCase{"BadWriteIdOfAWholeWriteBeforeSealing",
                                       [](SealedContentClient& c, const SealedContentTest& t) {
                                         const auto& test = static_cast<const SealedLocalRefusalTest&>(t);
                                         c.write_sealed_content("notes", test.meeting_id(), bytes_of("n"), 0,
                                                                test.full_custody(), test.kid(), "not-a-uuid");
                                       },
                                       "Elvarin-Write-Id must be a canonical UUIDv7.", 1},
                      LocalRefusalCase{"WholeWriteOfATitle",
                                       [](SealedContentClient& c, const SealedContentTest& t) {
                                         const auto& test = static_cast<const SealedLocalRefusalTest&>(t);
                                         c.write_sealed_content("title", test.meeting_id(), bytes_of("t"), 0,
                                                                test.full_custody(), test.kid());
                                       },
                                       "Only transcript and notes are sealed commits.", 0},
                      LocalRefusalCase{"InlineFolderName",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         c.put_small_content(core::uuid7(), "folder_name", core::json::Value::object(),
                                                             0, core::uuid7(), std::nullopt);
                                       },
                                       "Use the dedicated writer for this object.", 0},
                      LocalRefusalCase{"InlineNotes",
                                       [](SealedContentClient& c, const SealedContentTest&) {
                                         c.put_small_content(core::uuid7(), "notes", core::json::Value::object(), 0,
                                                             core::uuid7(), std::nullopt);
                                       },
                                       "Use the dedicated writer for this object.", 0}),
    [](const ::testing::TestParamInfo<LocalRefusalCase>& info) { return info.param.name; });

struct ReadinessCase {
  const char* name;
  bool full;
  std::function<SealedV2Ready()> ready;
};
void PrintTo(const ReadinessCase& c, std::ostream* out) { *out << c.name; }

class SealedReadinessTest : public SealedContentTest, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(SealedReadinessTest, ANotReadyWriteIsRefusedLocallyAndNothingIsSent) {
  const ReadinessCase& c = GetParam();
  SealedContentClient client = sealed(c.ready());
  const auto refusal = raised<SealedV2NotReadyError>(
      [&] { client.write_sealed_content("transcript", meeting, bytes_of("t"), 0, custody(c.full), key_id); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->code(), "sealed_v2_ready_refused");
  EXPECT_EQ(refusal->status(), 409);
  EXPECT_FALSE(refusal->detail().has_value());
  EXPECT_EQ(refusal->copy_key(), "refusal.sealed_v2_ready_refused");
  EXPECT_EQ(backend.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SealedReadinessTest,
    ::testing::Values(ReadinessCase{"PendingCustodyEvenWhenReady", false, [] { return SealedV2Ready(true); }},
                      ReadinessCase{"NotReady", true, [] { return SealedV2Ready(false); }},
                      ReadinessCase{"ReadinessCheckAnswersNotReady", true,
                                    [] { return SealedV2Ready(std::function<bool()>([] { return false; })); }},
                      ReadinessCase{"ReadinessCheckRaises", true,
                                    [] {
                                      return SealedV2Ready(std::function<bool()>(
                                          []() -> bool { throw core::OSError("vault unreachable", 5); }));
                                    }}),
    [](const ::testing::TestParamInfo<ReadinessCase>& info) { return info.param.name; });

TEST_F(SealedContentTest, ALatchRefusalPropagatesUnchangedBeforeAnythingIsSealed) {
  latch.refuse = [] { throw LatchRefused(); };
  SealedContentClient client = sealed();
  EXPECT_THROW(client.write_sealed_content("notes", meeting, bytes_of("n"), 0, custody(), key_id), LatchRefused);
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(SealedContentTest, ABoundaryThatMovedRefusesTheUpload) {
  SealedContentClient client = sealed();
  const std::uint64_t stale = api->credential_boundary() + 1;
  EXPECT_THROW(client.upload_payload("processing_input", "notes", meeting, 0, bytes_of("x"), stale),
               StaleSessionRefusal);
  EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace elvarin::api
