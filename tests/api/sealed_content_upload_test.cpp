// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Upload sessions: the chunk plan, resumed sessions, dropped connections,
// expiry and the refusals of the upload routes.
#include <gtest/gtest.h>

#include "sealed_content_fixture.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::sealed_refusal;

// Runs whole uploads through SealedContentClient against a fake backend and checks which session
// opens, chunk PUTs and completions result. A test first scripts the store or queues faults, then
// builds a client with sealed(), makes the call, and reads the outcome from chunk_puts(), opens(),
// the store and the latch. Faults for one route are used up in the order they were queued, and an
// empty Fault{} lets its request through, so the number of empty ones decides which chunk is hit.
// The script has to be in place before the upload starts, because one upload_payload call covers
// the open, the chunks and the completion.
struct PlanCase {
  const char* name;
  std::size_t total;
  std::int64_t chunk_size;
  std::vector<std::int64_t> received;  // a replayed session holding these
  // Kept apart from received because a completed replay is scripted with no chunk list at all.
  bool completed;
  // Chunk indices as text, in the order their PUTs must arrive; empty means that no chunk may be
  // sent.
  std::vector<std::string> sent;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlanCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class SealedUploadPlanTest : public SealedContentTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(SealedUploadPlanTest, SendsExactlyTheChunksTheSessionLacks) {
  const PlanCase& c = GetParam();
  const std::vector<std::byte> bytes = payload(c.total);
  store().set_chunk_size(c.chunk_size);
  // Both conditions are needed: the completed case has an empty received list and would otherwise
  // open an ordinary new session.
  if (!c.received.empty() || c.completed) store().script_replay(text_of(bytes), c.received, c.completed);
  SealedContentClient client = sealed();

  const SealedUploadCompletion done = client.upload_payload("processing_input", "transcript", meeting, 3, bytes);

  // With 4000 bytes in chunks of 1000 and chunks 0 and 2 already held, the plan is 1 then 3. The
  // order is compared as well as the set.
  EXPECT_EQ(chunk_puts(), c.sent);
  EXPECT_EQ(done.byte_size, static_cast<std::int64_t>(c.total));
  EXPECT_EQ(done.sha256, core::sha256_hex(text_of(bytes)));
  EXPECT_TRUE(done.processing_input_id.has_value());
  // An assertion rather than an expectation, since the next line indexes the first id.
  ASSERT_EQ(store().upload_ids().size(), 1u);
  // In a replay this joins chunks scripted into the session with those just sent, so a chunk put
  // at the wrong offset shows up here.
  EXPECT_EQ(store().received_bytes(store().upload_ids()[0]), text_of(bytes));
  // The latch is asked once for the upload, not once for each chunk, and a processing input counts
  // as a sealed write too.
  ASSERT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(latch.calls[0].representation, "sealed");
  EXPECT_EQ(latch.calls[0].operation, "write");
}

// The first two rows pin the rounding: 4096 bytes in chunks of 4096 make one chunk with no empty
// one after it, while 4097 bytes leave a second chunk of a single byte. The last row sends nothing
// but must still return a full completion receipt.
INSTANTIATE_TEST_SUITE_P(
    Table, SealedUploadPlanTest,
    ::testing::Values(PlanCase{"ExactlyOneChunk", 4096, 4096, {}, false, {"0"}},
                      PlanCase{"OneByteOverIsASecondChunk", 4097, 4096, {}, false, {"0", "1"}},
                      PlanCase{"ReplayedSessionSendsOnlyWhatItLacks", 4000, 1000, {0, 2}, false, {"1", "3"}},
                      PlanCase{"CompletedReplayGoesStraightToCompletion", 4000, 1000, {}, true, {}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// The parameter is the index of the chunk whose connection drops.
class SealedUploadDropTest : public SealedContentTest, public ::testing::WithParamInterface<int> {};

// A connection dropped in the middle of chunk i: that chunk is sent again
// by the retry loop, and no confirmed chunk is.
TEST_P(SealedUploadDropTest, ResumesWithoutResendingConfirmedChunks) {
  const int dropped = GetParam();
  // 3500 bytes in chunks of 1000 give indices 0 to 3, the last holding only 500 bytes, so the drop
  // is also tried on a short chunk.
  const std::vector<std::byte> bytes = payload(3500);
  store().set_chunk_size(1000);
  // One empty fault for each earlier chunk keeps the drop from landing before the chunk under
  // test.
  for (int i = 0; i < dropped; ++i) backend.fail("PUT", kChunkRoute, Fault{});
  backend.fail("PUT", kChunkRoute, Fault::dropped_connection());
  SealedContentClient client = sealed();

  client.upload_payload("processing_input", "transcript", meeting, 0, bytes);

  std::vector<std::string> expected;
  // For dropped = 2 this builds 0, 1, 2, 2, 3: the interrupted PUT is counted as well as its
  // repeat.
  for (int i = 0; i < 4; ++i) {
    expected.push_back(std::to_string(i));
    if (i == dropped) expected.push_back(std::to_string(i));
  }
  EXPECT_EQ(chunk_puts(), expected);
  // One drop costs one wait between attempts; chunks that succeed add none.
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(store().received_bytes(store().upload_ids()[0]), text_of(bytes));
}

// These values cover every index of the 3500-byte payload; changing the size or chunk size in the
// test means changing them too.
INSTANTIATE_TEST_SUITE_P(EveryChunk, SealedUploadDropTest, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Chunk" + std::to_string(info.param);
                         });

TEST_F(SealedContentTest, AnExpiredSessionIsReopenedOnceUnderAnotherKey) {
  store().set_chunk_size(1000);
  backend.fail("PUT", kChunkRoute, Fault{});
  // Chunk 0 has been accepted by now, so the expiry hits a session that already holds data.
  backend.fail("PUT", kChunkRoute, Fault::respond(sealed_refusal("upload_expired")));
  const std::vector<std::byte> bytes = payload(2500);
  SealedContentClient client = sealed();

  client.upload_payload("processing_input", "notes", meeting, 0, bytes);

  // The keys sent on opening also serve as the store's session ids, which is why keys[1] can be
  // used to look up the second session below.
  const std::vector<std::string> keys = opens();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_TRUE(core::is_uuid7(keys[0]) && core::is_uuid7(keys[1]));
  // The new session must hold all 2500 bytes, including the first 1000 that the expired one had
  // taken. Carrying on from chunk 1 would leave a gap.
  EXPECT_EQ(store().received_bytes(keys[1]), text_of(bytes));
}

TEST_F(SealedContentTest, ASecondExpiryPropagates) {
  store().set_chunk_size(1000);
  // The fault stays in force, so the reopened session expires on its first chunk as well.
  backend.fail("PUT", kChunkRoute, Fault::respond(sealed_refusal("upload_expired")),
               test_support::fake_backend::Times::kAlways);
  SealedContentClient client = sealed();

  const auto refusal = raised<SealedContentRefusal>(
      [&] { client.upload_payload("processing_input", "notes", meeting, 0, payload(1500)); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->refusal_reason(), "upload_expired");
  EXPECT_FALSE(refusal->retryable());
  // The first open plus one reopening, with a single chunk PUT under each; a third open would mean
  // that the restart is not bounded.
  EXPECT_EQ(opens().size(), 2u);
  EXPECT_EQ(chunk_puts().size(), 2u) << "refusals are never retried";
}

TEST_F(SealedContentTest, TooLargeOnAChunkIsItsOwnOutcomeAndOnCompletionStaysPayloadTooLarge) {
  store().set_chunk_size(1000);
  // Queued once, so it is spent on the first upload and the chunks of the second one pass.
  backend.fail("PUT", kChunkRoute, Fault::problem(413, "payload_too_large"));
  SealedContentClient client = sealed();
  const auto chunk = raised<SealedChunkTooLargeError>(
      [&] { client.upload_payload("processing_input", "notes", meeting, 0, payload(1500)); });
  ASSERT_TRUE(chunk.has_value());
  EXPECT_FALSE(chunk->retryable());
  EXPECT_EQ(chunk->recovery_action(), "surface_refusal");
  EXPECT_EQ(chunk_puts().size(), 1u);
  EXPECT_EQ(opens().size(), 1u) << "no silent restart of the session";

  backend.fail("POST", kCompleteRoute, Fault::problem(413, "payload_too_large"));
  // Handlers are tried in order, so the chunk type comes first; otherwise a chunk refusal that
  // also matched PayloadTooLargeError would go unnoticed.
  try {
    client.upload_payload("processing_input", "notes", meeting, 0, payload(1500));
    FAIL() << "completion refused";
  } catch (const SealedChunkTooLargeError&) {
    FAIL() << "only a chunk's 413 is a chunk refusal";
  } catch (const PayloadTooLargeError& error) {
    EXPECT_EQ(error.status(), 413);
  }
}

TEST_F(SealedContentTest, AnOpenAnswerEchoingOtherDeclarationsIsRefusedBeforeAnyChunk) {
  // The session answer claims revision 8 while the upload below declares 7. The client must
  // compare the echo with its own declaration before it sends content.
  store().script_open_echo(core::json::Value{{"source_revision", 8}});
  SealedContentClient client = sealed();
  EXPECT_THROW(client.upload_payload("processing_input", "notes", meeting, 7, payload(10)),
               SealedContentIntegrityError);
  EXPECT_TRUE(chunk_puts().empty());
}

struct AnswerCase {
  const char* name;
  const char* method;
  const char* route;
  // Sent in place of the store's own answer to the first request matching method and route.
  test_support::fake_backend::RouteResponse answer;
  const char* message;
};
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class SealedUploadAnswerTest : public SealedContentTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SealedUploadAnswerTest, AnAnswerOfTheWrongShapeIsMalformed) {
  const AnswerCase& c = GetParam();
  backend.fail(c.method, c.route, Fault::respond(c.answer));
  // A sealed_write needs a real envelope here: plain bytes would be refused locally and the
  // scripted answer would never be reached.
  const std::vector<std::byte> envelope = envelope_bytes("notes");
  SealedContentClient client = sealed();
  const auto error =
      raised<MalformedSealedResponse>([&] { client.upload_payload("sealed_write", "notes", meeting, 0, envelope); });
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->what(), c.message);
}

// Takes the body as raw text so that a case can send what a JSON value cannot hold, such as
// repeated keys or no JSON at all.
test_support::fake_backend::RouteResponse json_answer(int status, std::string body) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// Each answer has a success status, so only its form can give it away. A 200 for a chunk is still
// wrong because 204 is required, and [1] is valid JSON but not an object. With upload_id given as
// both "a" and "b", a lenient parser would silently pick one.
INSTANTIATE_TEST_SUITE_P(
    Table, SealedUploadAnswerTest,
    ::testing::Values(AnswerCase{"ChunkNotAcknowledgedWith204", "PUT", kChunkRoute, json_answer(200, "{}"),
                                 "A chunk PUT must be acknowledged with 204."},
                      AnswerCase{"OpenAnswerNotAnObject", "POST", "/v1/content/uploads", json_answer(201, "[1]"),
                                 "The server returned a malformed upload session."},
                      AnswerCase{"OpenAnswerWithDuplicateKeys", "POST", "/v1/content/uploads",
                                 json_answer(201, R"({"upload_id": "a", "upload_id": "b"})"),
                                 "The server returned a malformed upload session."},
                      AnswerCase{"CompletionThatIsNotJson", "POST", kCompleteRoute, json_answer(200, "not json"),
                                 "The server returned a malformed upload completion."}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(SealedContentTest, ACompletionWithTheWrongReferenceIsMalformed) {
  // The digest and size are right; only the reference does not fit the purpose.
  const std::vector<std::byte> bytes = envelope_bytes("notes");
  const std::string digest = core::sha256_hex(text_of(bytes));
  const auto size = static_cast<std::int64_t>(bytes.size());
  // Replaces the completion handler; digest and size are captured by value, so the handler does
  // not depend on the test's locals.
  backend.route("POST", kCompleteRoute, [digest, size](const test_support::fake_backend::RouteRequest& request) {
    // The upload id is echoed from the request to keep the rest of the receipt consistent. A
    // sealed_write receipt needs an upload_handle, and this one carries a processing_input_id
    // instead.
    return test_support::fake_backend::json_response(200, core::json::Value{{"upload_id", request.param("upload_id")},
                                                                            {"purpose", "sealed_write"},
                                                                            {"byte_size", size},
                                                                            {"sha256", digest},
                                                                            {"expires_at", "2099-01-01T00:00:00+00:00"},
                                                                            {"processing_input_id", "pi-1"}});
  });
  SealedContentClient client = sealed();
  const auto error =
      raised<MalformedSealedResponse>([&] { client.upload_payload("sealed_write", "notes", meeting, 0, bytes); });
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->what(), "The upload receipt must carry exactly the purpose-appropriate reference.");
}

TEST_F(SealedContentTest, AReceiptForOtherBytesIsAnIntegrityError) {
  backend.route("POST", kCompleteRoute, [](const test_support::fake_backend::RouteRequest& request) {
    // This receipt has the right form and the right kind of reference, but its size and digest are
    // made up. It therefore passes the shape checks and fails on comparison with what was sent,
    // which is a different error from a malformed answer.
    return test_support::fake_backend::json_response(200, core::json::Value{{"upload_id", request.param("upload_id")},
                                                                            {"purpose", "sealed_write"},
                                                                            {"byte_size", 10},
                                                                            {"sha256", std::string(64, '0')},
                                                                            {"expires_at", "2099-01-01T00:00:00+00:00"},
                                                                            {"upload_handle", "uh-1"}});
  });
  SealedContentClient client = sealed();
  EXPECT_THROW(client.upload_payload("sealed_write", "notes", meeting, 0, envelope_bytes("notes")),
               SealedContentIntegrityError);
}

}  // namespace
}  // namespace elvarin::api
