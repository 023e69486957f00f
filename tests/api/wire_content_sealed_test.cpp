// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/wire/content/sealed_upload_records.h"
#include "api/wire/content/sealing_records.h"
#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

// Runs the decoders for sealing results, sealed uploads, commits and sealed reads against JSON
// texts. As in the other wire tests, a case names the expected error message or nullptr for
// success, and variants are made by changing members of a valid base text. The parameterized
// suites cover accepted and refused values, and the plain tests check what the decoded records
// hold: member order, extensions, normalized chunk lists and untouched envelopes. Integer fields
// share the kRange message, so a range case proves that a value was refused but not which field
// caused it.
constexpr const char* kRange = "Integer response field is outside its supported range.";
// The shortest way to a well-formed digest: 64 lowercase hex digits, the length of a 32-byte
// SHA-256 value. kCompletion embeds it, so it has to be defined first.
const std::string kSha = std::string(64, 'a');

// The input has id before obj and the output has obj first, so the dump comparison pins the order
// written by to_dict. The two failing texts show that both members are required and that an empty
// string counts as missing.
TEST(SealingObjectTest, DecodesAndWritesItsBatchForm) {
  const auto object = SealingObject::from_dict(Value::parse(R"({"id":"m1","obj":"meeting_title"})"));
  EXPECT_EQ(object.to_dict().dump(), R"({"obj":"meeting_title","id":"m1"})");
  check_wire_case<SealingObject>({R"({"obj":"","id":"m1"})", "obj must be a non-empty string."});
  check_wire_case<SealingObject>({R"({"obj":"folder_name"})", "id must be a non-empty string."});
}

// Leaves out reason, so its plain decode also shows that reason is optional.
const std::string kOutcome = R"({"obj":"meeting_title","id":"m1","outcome":"sealed","revision":3})";

class SealObjectOutcomeTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(SealObjectOutcomeTest, Decodes) { check_wire_case<SealObjectOutcome>(GetParam()); }
// The outcome passes two checks with separate messages: it must be a non-empty string, and then
// one of the supported words. A missing outcome stops at the first check and "skipped" at the
// second. The revision may be null, but when given it must be a non-negative integer, and 3.0 does
// not count as one.
INSTANTIATE_TEST_SUITE_P(
    Answers, SealObjectOutcomeTest,
    ::testing::Values(WireCase{kOutcome, nullptr},
                      WireCase{with_member(kOutcome, "outcome", R"("already_sealed")"), nullptr},
                      WireCase{with_member(kOutcome, "outcome", R"("skipped")"),
                               "A seal-object result has an invalid outcome."},
                      WireCase{with_member(kOutcome, "outcome", nullptr), "outcome must be a non-empty string."},
                      WireCase{with_member(kOutcome, "obj", nullptr), "obj must be a non-empty string."},
                      WireCase{with_member(kOutcome, "revision", "null"), nullptr},
                      WireCase{with_member(kOutcome, "revision", "-1"), kRange},
                      WireCase{with_member(kOutcome, "revision", "3.0"), kRange},
                      WireCase{with_member(kOutcome, "reason", "null"), nullptr},
                      WireCase{with_member(kOutcome, "reason", R"("stale")"), nullptr},
                      WireCase{with_member(kOutcome, "reason", "{}"), "A seal-object result has an invalid reason."}));

// Members without a field of their own are kept in extensions in the order received. Here hint and
// z sit between and after named members and come out as hint, then z. A named member that is null,
// such as reason, leaves its field empty and does not appear among the extensions.
TEST(SealObjectOutcomeTest, KeepsUnnamedMembersAsExtensions) {
  const auto outcome = SealObjectOutcome::from_dict(Value::parse(
      R"({"obj":"folder_name","hint":{"retry":true},"id":"f1","outcome":"conflict","reason":null,"z":1})"));
  EXPECT_EQ(outcome.extensions.dump(), R"({"hint":{"retry":true},"z":1})");
  EXPECT_FALSE(outcome.reason);
  EXPECT_FALSE(outcome.revision);
  // With named members alone, extensions must be empty.
  EXPECT_TRUE(SealObjectOutcome::from_dict(Value::parse(kOutcome)).extensions.empty());
}

TEST(SealObjectsResponseTest, WholeAnswerOrFailure) {
  const auto response = SealObjectsResponse::from_dict(
      Value::parse(R"({"results":[)" + kOutcome + "," + with_member(kOutcome, "outcome", R"("unsealable")") + "]}"));
  // Guards the index on the next line, which would read past the end if an entry were dropped.
  ASSERT_EQ(response.results.size(), 2u);
  EXPECT_EQ(response.results[1].outcome, "unsealable");
  check_wire_case<SealObjectsResponse>({"{}", "results must be a list."});
  check_wire_case<SealObjectsResponse>({R"({"results":[[]]})", "result must be an object."});
  // The valid entry comes first on purpose: the error then shows that entries already decoded are
  // not returned as a partial result.
  const std::string bad = R"({"results":[)" + kOutcome + "," + with_member(kOutcome, "outcome", R"("skipped")") + "]}";
  // The pointer is taken from a named string, which outlives the call.
  check_wire_case<SealObjectsResponse>({bad.c_str(), "A seal-object result has an invalid outcome."});
}

// Three numbers sit on the edge of their range: source_revision at its minimum 0, chunk_size at
// its maximum 8388608, and declared_total_bytes at its minimum 1. Decoding this text therefore
// checks those limits from the inside, and the cases below step one past them.
const std::string kSession = R"({"upload_id":"u1","purpose":"processing_input","obj":"transcript","meeting_id":"m1",
  "source_revision":0,"chunk_size":8388608,"declared_total_bytes":1,"expires_at":"2026-01-01T01:00:00Z",
  "status":"open"})";

class SealedUploadSessionTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(SealedUploadSessionTest, Decodes) { check_wire_case<SealedUploadSession>(GetParam()); }
// chunk_size must lie between 1 and 8388608, so 0 and 8388609 fail while 1 passes. A revision may
// be 0, but a declared size may not. received_chunks can be absent, yet null is refused, and its
// entries must be non-negative integers, so true fails as well as -1. The last case also removes
// upload_id, so that its message reveals the order of the checks.
INSTANTIATE_TEST_SUITE_P(
    Answers, SealedUploadSessionTest,
    ::testing::Values(WireCase{kSession, nullptr},
                      WireCase{with_member(kSession, "upload_id", nullptr), "upload_id must be a non-empty string."},
                      WireCase{with_member(kSession, "purpose", R"("preview")"), "purpose is not a supported value."},
                      WireCase{with_member(kSession, "purpose", R"("sealed_write")"), nullptr},
                      WireCase{with_member(kSession, "obj", R"("title")"), "obj is not a supported value."},
                      WireCase{with_member(kSession, "obj", R"("notes")"), nullptr},
                      WireCase{with_member(kSession, "meeting_id", "1"), "meeting_id must be a non-empty string."},
                      WireCase{with_member(kSession, "source_revision", "-1"), kRange},
                      WireCase{with_member(kSession, "chunk_size", "8388609"), kRange},
                      WireCase{with_member(kSession, "chunk_size", nullptr), kRange},
                      WireCase{with_member(kSession, "chunk_size", "0"), kRange},
                      WireCase{with_member(kSession, "chunk_size", "1"), nullptr},
                      WireCase{with_member(kSession, "declared_total_bytes", "0"), kRange},
                      WireCase{with_member(kSession, "expires_at", R"("")"), "expires_at must be a non-empty string."},
                      WireCase{with_member(kSession, "status", R"("completed")"), nullptr},
                      WireCase{with_member(kSession, "status", R"("expired")"), "status is not a supported value."},
                      WireCase{with_member(kSession, "received_chunks", "null"), "received_chunks must be a list."},
                      WireCase{with_member(kSession, "received_chunks", "[-1]"), kRange},
                      WireCase{with_member(kSession, "received_chunks", "[true]"), kRange},
                      // received_chunks is checked first.
                      WireCase{with_member(with_member(kSession, "upload_id", nullptr), "received_chunks", "{}"),
                               "received_chunks must be a list."}));

// The decoder normalizes the chunk list: [3,1,3] becomes 1, 3. Code that reads the record can rely
// on ascending order without duplicates, whatever order the answer used. A missing list becomes an
// empty one.
TEST(SealedUploadSessionTest, ReceivedChunksAreSortedWithoutRepeats) {
  const auto session =
      SealedUploadSession::from_dict(Value::parse(with_member(kSession, "received_chunks", "[3,1,3]")));
  EXPECT_EQ(session.received_chunks, (std::vector<std::int64_t>{1, 3}));
  EXPECT_TRUE(SealedUploadSession::from_dict(Value::parse(kSession)).received_chunks.empty());
  // Ties the constant to the literal used in the cases above, as 8 * 1024 * 1024 is 8388608. If
  // the limit changes, kSession and its boundary cases have to change with it.
  EXPECT_EQ(SEALED_UPLOAD_MAX_CHUNK_SIZE, 8 * 1024 * 1024);
}

// Carries upload_handle and omits processing_input_id, so one decode covers a reference that is
// present and one that is absent.
const std::string kCompletion = R"({"upload_id":"u1","purpose":"sealed_write","byte_size":10,"sha256":")" + kSha +
                                R"(","expires_at":"2026-01-01T01:00:00Z","upload_handle":"h1"})";

class SealedUploadCompletionTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(SealedUploadCompletionTest, Decodes) { check_wire_case<SealedUploadCompletion>(GetParam()); }
// The digest cases each break one rule: 64 uppercase letters have the right length but the wrong
// case, and 63 lowercase letters are one short. Their quotes are added by hand because with_member
// expects JSON text. The last case adds processing_input_id while upload_handle is still set, so
// the decoder accepts both references together.
INSTANTIATE_TEST_SUITE_P(
    Answers, SealedUploadCompletionTest,
    ::testing::Values(WireCase{kCompletion, nullptr},
                      WireCase{with_member(kCompletion, "sha256", ("\"" + std::string(64, 'A') + "\"").c_str()),
                               "sha256 must be a lowercase hex sha256 digest."},
                      WireCase{with_member(kCompletion, "sha256", ("\"" + std::string(63, 'a') + "\"").c_str()),
                               "sha256 must be a lowercase hex sha256 digest."},
                      WireCase{with_member(kCompletion, "byte_size", "0"), kRange},
                      WireCase{with_member(kCompletion, "purpose", nullptr), "purpose is not a supported value."},
                      WireCase{with_member(kCompletion, "upload_handle", "1"),
                               "upload_handle must be a string or null."},
                      WireCase{with_member(kCompletion, "processing_input_id", "[]"),
                               "processing_input_id must be a string or null."},
                      WireCase{with_member(kCompletion, "processing_input_id", R"("p1")"), nullptr}));

// A reference absent from the answer stays empty instead of turning into an empty string, so a
// caller can tell the two apart.
TEST(SealedUploadCompletionTest, ReferencesStayAsSent) {
  const auto completion = SealedUploadCompletion::from_dict(Value::parse(kCompletion));
  EXPECT_EQ(completion.upload_handle, "h1");
  EXPECT_FALSE(completion.processing_input_id);
  EXPECT_EQ(completion.sha256, kSha);
}

class SealedCommitResponseTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(SealedCommitResponseTest, Decodes) { check_wire_case<SealedCommitResponse>(GetParam()); }
// The representation must be "sealed", and an answer that says "plaintext" is refused instead of
// being decoded as sealed content. The replayed flag has no default: leaving it out fails with the
// same message as the string "no".
INSTANTIATE_TEST_SUITE_P(
    Answers, SealedCommitResponseTest,
    ::testing::Values(WireCase{R"({"revision":4,"representation":"sealed","replayed":true})", nullptr},
                      WireCase{R"({"revision":4,"representation":"plaintext","replayed":false})",
                               "representation is not a supported value."},
                      WireCase{R"({"revision":-1,"representation":"sealed","replayed":false})", kRange},
                      WireCase{R"({"revision":4,"representation":"sealed","replayed":"no"})",
                               "replayed must be a boolean."},
                      WireCase{R"({"revision":4,"representation":"sealed"})", "replayed must be a boolean."}));

class SealedContentReadTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(SealedContentReadTest, Decodes) { check_wire_case<SealedContentRead>(GetParam()); }
// The envelope only has to be an object, so {"v":2} passes without its members being known to the
// test, while a string and a missing envelope share one message. Revision 0 is valid, but a
// missing revision is refused and not read as 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, SealedContentReadTest,
    ::testing::Values(WireCase{R"({"envelope":{"v":2},"revision":0,"representation":"sealed"})", nullptr},
                      WireCase{R"({"envelope":"x","revision":0,"representation":"sealed"})",
                               "envelope must be an object."},
                      WireCase{R"({"revision":0,"representation":"sealed"})", "envelope must be an object."},
                      WireCase{R"({"envelope":{},"revision":0,"representation":"plaintext"})",
                               "representation is not a supported value."},
                      WireCase{R"({"envelope":{},"representation":"sealed"})", kRange}));

// The envelope has z before a, so a decoder that sorted or rebuilt its members would change the
// dump. Comparing text catches this where comparing members one by one would not.
TEST(SealedContentReadTest, EnvelopePassesThroughAsReceived) {
  const Value answer = Value::parse(R"({"envelope":{"z":1,"a":[2]},"revision":7,"representation":"sealed"})");
  const auto read = SealedContentRead::from_dict(answer);
  EXPECT_EQ(read.envelope.dump(), R"({"z":1,"a":[2]})");
  EXPECT_EQ(read.revision, 7);
}

}  // namespace
}  // namespace elvarin::api
