// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Bounded reads: the ceiling before the body is held, the one latch call,
// the plaintext and sealed forms and the read refusals.
#include <gtest/gtest.h>

#include "sealed_content_fixture.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::sealed_refusal;

// Counts the body bytes the transport hands on, so a test sees what was
// buffered rather than how long it took.
class CountingTransport final : public net::HttpTransport {
 public:
  // The counter is shared with the fixture, so a test can still read it whatever happens to the
  // transport, which the client owns.
  explicit CountingTransport(std::shared_ptr<std::size_t> delivered) : delivered_(std::move(delivered)) {}
  // The real handler is wrapped in a counting one that lives on this stack frame, so it is valid
  // only until the inner send returns.
  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override {
    struct Counting final : net::ResponseHandler {
      net::ResponseHandler& inner;
      std::size_t& delivered;
      Counting(net::ResponseHandler& i, std::size_t& d) : inner(i), delivered(d) {}
      // The decision of the real handler is passed back unchanged, so a response it refuses at the
      // head stops just as it would without the counter.
      net::BodyDecision on_head(const net::ResponseHead& head) override { return inner.on_head(head); }
      net::BodyDecision on_body(std::string_view chunk) override {
        // The chunk is counted before the handler judges it, so the piece that crosses a ceiling
        // is included in the total.
        delivered += chunk.size();
        return inner.on_body(chunk);
      }
    } counting(handler, *delivered_);
    return curl_.send(request, counting);
  }
  void abort_in_flight() noexcept override { curl_.abort_in_flight(); }
  void close() override { curl_.close(); }
  bool is_network() const noexcept override { return true; }

 private:
  net::CurlTransport curl_;
  std::shared_ptr<std::size_t> delivered_;
};

// Runs the read tests through a real curl transport whose delivered body bytes can be checked. A
// new fixture object, and so a new zero count, is made for each test.
class SealedReadTest : public SealedContentTest {
 protected:
  void SetUp() override {
    SealedContentTest::SetUp();
    ClientOptions built = options();
    // The lambda holds its own copy of the shared pointer, so each transport the factory makes
    // adds to the one count the test reads.
    built.transport = [delivered = delivered] { return std::make_unique<CountingTransport>(delivered); };
    api.emplace(std::move(built));
  }
  std::string transcript_route() const { return "/v1/meetings/{id}/transcript"; }
  std::shared_ptr<std::size_t> delivered = std::make_shared<std::size_t>(0);
};

// The declared length alone gives the size away, one byte past the limit, so the read must fail at
// the head. No representation has been learned by then, which is why the latch hears nothing.
TEST_F(SealedReadTest, ADeclaredLengthOneByteOverTheCeilingIsRefusedBeforeItsBody) {
  backend.fail("GET", transcript_route(), Fault::oversized_body(SEALED_TRANSCRIPT_READ_MAX_BYTES + 1));
  SealedContentClient client = sealed();
  const auto error = raised<ElvarinAPIError>([&] { client.read_transcript(meeting); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->status(), 502);
  EXPECT_EQ(error->code(), "response_too_large");
  EXPECT_EQ(*delivered, 0u) << "no body byte is held";
  EXPECT_TRUE(latch.calls.empty());
}

// A chunked response declares no length, so the excess shows only while the body arrives. The
// count may therefore pass the ceiling by the piece being delivered when the limit is hit.
TEST_F(SealedReadTest, AnUnframedBodyIsCutAtTheCeiling) {
  backend.fail("GET", "/v1/meetings/{id}/notes",
               Fault::oversized_body(SEALED_NOTES_READ_MAX_BYTES + 1, Fault::Framing::kChunked));
  SealedContentClient client = sealed();
  const auto error = raised<ElvarinAPIError>([&] { client.read_notes(meeting); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), "response_too_large");
  // The transport hands bodies on in pieces of at most its buffer size.
  EXPECT_LE(*delivered, SEALED_NOTES_READ_MAX_BYTES + 1024 * 1024);
}

// The ceiling is inclusive. The filler body is no valid notes read, so getting the malformed error
// instead of response_too_large shows that the size check let it through and parsing was reached.
TEST_F(SealedReadTest, ABodyOfExactlyTheCeilingPassesTheSizeRule) {
  backend.state().content().put_notes(account, meeting, core::json::Value{{"representation", "plaintext"}});
  backend.fail("GET", "/v1/meetings/{id}/notes", Fault::oversized_body(SEALED_NOTES_READ_MAX_BYTES));
  SealedContentClient client = sealed();
  const auto error = raised<MalformedSealedResponse>([&] { client.read_notes(meeting); });
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->what(), "The server returned a malformed notes read.");
}

TEST_F(SealedReadTest, ASealedWriteReadsBackWhole) {
  SealedContentClient client = sealed();
  client.write_sealed_content("transcript", meeting, std::as_bytes(std::span(std::string_view("hello"))), 0, custody(),
                              key_id);
  // The custody and the pinned value are passed to the read by pointer, so they are named locals
  // that outlive the call.
  const SealedCustody reader = custody();
  const core::json::Value pinned = trusted("transcript");
  // Drops whatever was recorded during the write, so the single call expected below belongs to the
  // read.
  latch.calls.clear();

  const SealedRead read = client.read_transcript(meeting, &reader, &pinned);

  EXPECT_EQ(read.representation, "sealed");
  // The write was made with 0 as its revision argument, and the first stored content reads back as
  // revision 1.
  EXPECT_EQ(read.revision, 1);
  ASSERT_TRUE(read.plaintext.has_value());
  EXPECT_EQ(read.plaintext->text(), "hello");
  // The two forms fill different members: opened sealed content goes into plaintext and leaves
  // content empty, while a plaintext read does the reverse.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read.content));
  ASSERT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(latch.calls[0].representation, "sealed");
  EXPECT_EQ(latch.calls[0].operation, "read");
}

TEST_F(SealedReadTest, APlaintextReadIsDecodedAsThePlainRouteDecodesIt) {
  backend.state().content().put_transcript(
      account, meeting, core::json::Value{{"representation", "plaintext"}, {"status", "final"}, {"language", "en"}});
  SealedContentClient client = sealed();
  const SealedRead read = client.read_transcript(meeting);
  EXPECT_EQ(read.representation, "plaintext");
  // Despite its name this member stays empty for the plaintext representation, whose decoded body
  // is in content.
  EXPECT_FALSE(read.plaintext.has_value());
  ASSERT_TRUE(std::holds_alternative<RemoteTranscript>(read.content));
  EXPECT_TRUE(std::get<RemoteTranscript>(read.content).is_final());
  ASSERT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(latch.calls[0].representation, "plaintext");
}

TEST_F(SealedReadTest, PlaintextRefusedByTheLatchExposesNothing) {
  backend.state().content().put_transcript(account, meeting, core::json::Value{{"representation", "plaintext"}});
  // The floor is set before the read, so the latch refuses the plaintext answer and the caller
  // gets an exception instead of a SealedRead.
  latch.floor = RecordingLatch::Floor::kSealed;
  SealedContentClient client = sealed();
  EXPECT_THROW(client.read_transcript(meeting), LatchRefused);
}

// The stored envelope has nothing but a context, which is enough because the read is refused for
// lack of custody. The recorded call shows that the latch learned of the sealed form even though
// the read then failed.
TEST_F(SealedReadTest, ASealedAnswerWithoutCustodyIsShownToTheLatchThenRefused) {
  store().put_sealed_object(account, meeting, "notes", core::json::Value{{"ctx", {{"v", 2}}}}, 4);
  SealedContentClient client = sealed();
  EXPECT_THROW(client.read_notes(meeting), SealedDeclarationRefusal);
  ASSERT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(latch.calls[0].representation, "sealed");
}

// The version is a JSON value and not an int, so that a case can carry a wrong type as well as a
// wrong number.
struct VersionCase {
  const char* name;
  core::json::Value v;
};
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class SealedReadVersionTest : public SealedReadTest, public ::testing::WithParamInterface<VersionCase> {};

// The envelope has no ciphertext or recipients, so this error code also shows that the version is
// judged before the missing fields. Custody and a pinned value are supplied so that their absence
// cannot be the reason for the refusal.
TEST_P(SealedReadVersionTest, OnlyTheIntegersOneAndTwoAreVersions) {
  store().put_sealed_object(account, meeting, "notes", core::json::Value{{"ctx", {{"v", GetParam().v}}}}, 1);
  SealedContentClient client = sealed();
  const SealedCustody reader = custody();
  const core::json::Value pinned = trusted("notes");
  const auto error = raised<crypto::EnvelopeError>([&] { client.read_notes(meeting, &reader, &pinned); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), crypto::EnvelopeFailure::UNSUPPORTED_VERSION);
}

// Float and Boolean guard against loose conversion: 2.0 equals 2 and true converts to 1, so a
// check on the converted number alone would accept both. Three is the nearest integer above the
// accepted range.
INSTANTIATE_TEST_SUITE_P(Table, SealedReadVersionTest,
                         ::testing::Values(VersionCase{"Text", "2"}, VersionCase{"Three", 3}, VersionCase{"Float", 2.0},
                                           VersionCase{"Boolean", true}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// The refusal carries no content, yet it reveals that the meeting is sealed, so the latch gets an
// observe call.
TEST_F(SealedReadTest, ARepresentationConflictIsContentSealedAndTellsTheLatch) {
  backend.fail("GET", transcript_route(), Fault::respond(sealed_refusal("representation_conflict")));
  SealedContentClient client = sealed();
  EXPECT_THROW(client.read_transcript(meeting), ContentSealedError);
  ASSERT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(latch.calls[0].kind, "observe");
}

// The fresh id matches no stored meeting, and a not-found answer says nothing about
// representation, so there is nothing to record.
TEST_F(SealedReadTest, AMissingMeetingIsNotFoundAndTellsTheLatchNothing) {
  SealedContentClient client = sealed();
  EXPECT_THROW(client.read_transcript(core::uuid7()), NotFoundError);
  EXPECT_TRUE(latch.calls.empty());
}

struct BodyCase {
  const char* name;
  const char* body;
  const char* message;
};
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

class SealedReadBodyTest : public SealedReadTest, public ::testing::WithParamInterface<BodyCase> {};

// The response is a 200 with a JSON content type, so only the body can cause the refusal. The
// exact message tells which stage rejected it.
TEST_P(SealedReadBodyTest, IsMalformed) {
  backend.fail("GET", transcript_route(),
               Fault::respond({200, {{"Content-Type", "application/json"}}, GetParam().body}));
  SealedContentClient client = sealed();
  const auto error = raised<MalformedSealedResponse>([&] { client.read_transcript(meeting); });
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->what(), GetParam().message);
}

// The cases fail at successive stages. The repeated key is refused while parsing, where keeping
// the last value would silently turn sealed into plaintext. The array parses but is no object,
// "mixed" is an object with an unknown representation, and the numeric segments pass that check
// but fail when the transcript is decoded.
INSTANTIATE_TEST_SUITE_P(
    Table, SealedReadBodyTest,
    ::testing::Values(BodyCase{"DuplicateKey", R"({"representation": "sealed", "representation": "plaintext"})",
                               "The server returned a malformed transcript read."},
                      BodyCase{"NotAnObject", "[]", "A transcript read must be a JSON object."},
                      BodyCase{"UnknownRepresentation", R"({"representation": "mixed"})",
                               "A content read must carry a known representation."},
                      BodyCase{"PlaintextOfTheWrongShape", R"({"representation": "plaintext", "segments": 3})",
                               "The server returned a malformed transcript body."}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::api
