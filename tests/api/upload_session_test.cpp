// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/upload_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/routes/content_keys.h"
#include "api_errors/problem_errors.h"
#include "meeting_routes_fakes_test.h"

namespace elvarin::api {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kMeeting = "0190b5a8-7b1e-7c3d-9f00-00000000aaaa";

std::string payload_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return out;
}

core::json::Value session_answer(std::optional<core::json::Value> chunk_size = std::nullopt) {
  core::json::Value body{{"upload_id", "up-1"}};
  if (chunk_size) body["chunk_size"] = *chunk_size;
  return body;
}

// A reader over a payload that keeps every buffer it hands out, so a test
// can check they all came back zeroed.
struct KeepingReader {
  std::string payload;
  std::vector<AudioBuffer> handed_out;
  std::size_t calls = 0;

  ReadChunk reader() {
    return [this](std::uint64_t offset, std::size_t count) {
      ++calls;
      auto buffer = std::make_shared<std::string>(payload.substr(static_cast<std::size_t>(offset), count));
      handed_out.push_back(buffer);
      return buffer;
    };
  }
  bool all_zeroed() const {
    return std::all_of(handed_out.begin(), handed_out.end(), [](const AudioBuffer& b) {
      return !b->empty() && std::all_of(b->begin(), b->end(), [](char c) { return c == '\0'; });
    });
  }
};

std::vector<const ContentRequest*> puts_of(const FakeSender& sender) {
  std::vector<const ContentRequest*> out;
  for (const auto& r : sender.sent) {
    if (r.method == "PUT") out.push_back(&r);
  }
  return out;
}

struct LayoutCase {
  const char* name;
  std::size_t size;
  std::optional<std::int64_t> server_chunk;
  std::vector<std::size_t> chunks;
};
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class UploadLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(UploadLayoutTest, SendsCreateChunksAndCompleteWithTheWholeDigest) {
  const LayoutCase& c = GetParam();
  KeepingReader reader{payload_of(c.size)};
  FakeContext fake;
  fake.sender.script = {ok(c.server_chunk ? session_answer(core::json::Value(*c.server_chunk)) : session_answer())};
  fake.sender.fallback = [](const ContentRequest& r) {
    return r.path.ends_with("/complete") ? json_answer_of({{"duration", 12.5}}) : json_answer_of({});
  };
  AudioUpload upload(kMeeting, static_cast<std::int64_t>(c.size), reader.reader(), "audio/wav");
  EXPECT_DOUBLE_EQ(upload.run(fake.context()), 12.5);

  const auto& sent = fake.sender.sent;
  ASSERT_EQ(sent.size(), c.chunks.size() + 2);
  const std::string digest = sha256_hex(reader.payload);
  EXPECT_EQ(sent.front().method, "POST");
  EXPECT_EQ(sent.front().path, "/v1/meetings/" + kMeeting + "/audio");
  EXPECT_EQ(sent.front().options.json->dump(),
            R"({"content_type":"audio/wav","size_bytes":)" + std::to_string(c.size) + "}");
  ASSERT_EQ(sent.front().options.headers.size(), 1u);
  EXPECT_EQ(sent.front().options.headers[0].name, "Idempotency-Key");
  EXPECT_EQ(sent.front().options.headers[0].value, "audio-v1-" + digest + "-" + sha256_hex("audio/wav").substr(0, 12));

  std::string reassembled;
  const auto puts = puts_of(fake.sender);
  ASSERT_EQ(puts.size(), c.chunks.size());
  for (std::size_t i = 0; i < puts.size(); ++i) {
    EXPECT_EQ(puts[i]->path, "/v1/meetings/" + kMeeting + "/audio/up-1/" + std::to_string(i));
    ASSERT_EQ(puts[i]->options.headers.size(), 1u);
    EXPECT_EQ(puts[i]->options.headers[0].name, "Content-Type");
    EXPECT_EQ(puts[i]->options.headers[0].value, "application/octet-stream");
    ASSERT_TRUE(puts[i]->options.content.has_value());
    EXPECT_EQ(puts[i]->options.content->size(), c.chunks[i]);
    reassembled += *puts[i]->options.content;
  }
  EXPECT_EQ(reassembled, reader.payload);
  EXPECT_EQ(sent.back().path, "/v1/meetings/" + kMeeting + "/audio/up-1/complete");
  EXPECT_EQ(sent.back().options.json->dump(), R"({"sha256":")" + digest + "\"}");
  EXPECT_TRUE(reader.all_zeroed());
  EXPECT_EQ(upload.stage(), AudioUpload::Stage::kDone);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadLayoutTest,
    ::testing::Values(LayoutCase{"ExactlyEightMiBIsOneChunk", 8 * kMiB, std::nullopt, {8 * kMiB}},
                      LayoutCase{"OneByteMoreIsTwoChunks", 8 * kMiB + 1, std::nullopt, {8 * kMiB, 1}},
                      LayoutCase{"ServerChunkSizeIsHonoured", 3 * kMiB + 1, 1 * kMiB, {kMiB, kMiB, kMiB, 1}},
                      LayoutCase{"OneByteChunks", 3, 1, {1, 1, 1}}, LayoutCase{"SmallPayload", 10, std::nullopt, {10}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CreateAnswerCase {
  const char* name;
  const char* answer;
  const char* message;
};
void PrintTo(const CreateAnswerCase& c, std::ostream* out) { *out << c.name; }

class UploadCreateAnswerTest : public ::testing::TestWithParam<CreateAnswerCase> {};

TEST_P(UploadCreateAnswerTest, ABadSessionFailsBeforeAnyChunk) {
  const CreateAnswerCase& c = GetParam();
  KeepingReader reader{payload_of(16)};
  FakeContext fake;
  fake.sender.script = {ok(core::json::Value::parse(c.answer))};
  AudioUpload upload(kMeeting, 16, reader.reader());
  try {
    upload.run(fake.context());
    ADD_FAILURE() << "accepted";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_EQ(fake.sender.sent.size(), 1u);
  EXPECT_EQ(upload.stage(), AudioUpload::Stage::kCreate);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadCreateAnswerTest,
    ::testing::Values(
        CreateAnswerCase{"NoUploadId", R"({"chunk_size": 4})", "Server returned an invalid upload identifier."},
        CreateAnswerCase{"EmptyUploadId", R"({"upload_id": ""})", "Server returned an invalid upload identifier."},
        CreateAnswerCase{"NumericUploadId", R"({"upload_id": 7})", "Server returned an invalid upload identifier."},
        CreateAnswerCase{"NotAnObject", R"(["up-1"])", "Server returned an invalid upload identifier."},
        CreateAnswerCase{"ZeroChunk", R"({"upload_id": "u", "chunk_size": 0})",
                         "Server returned a chunk_size outside the supported 1-byte to 8-MiB range: 0"},
        CreateAnswerCase{"OverEightMiB", R"({"upload_id": "u", "chunk_size": 8388609})",
                         "Server returned a chunk_size outside the supported 1-byte to 8-MiB range: 8388609"},
        CreateAnswerCase{"Fractional", R"({"upload_id": "u", "chunk_size": 4096.0})",
                         "Server returned a chunk_size outside the supported 1-byte to 8-MiB range: 4096.0"},
        CreateAnswerCase{"Boolean", R"({"upload_id": "u", "chunk_size": true})",
                         "Server returned a chunk_size outside the supported 1-byte to 8-MiB range: True"},
        CreateAnswerCase{"Null", R"({"upload_id": "u", "chunk_size": null})",
                         "Server returned a chunk_size outside the supported 1-byte to 8-MiB range: None"},
        CreateAnswerCase{"Negative", R"({"upload_id": "u", "chunk_size": -1})",
                         "Server returned a chunk_size outside the supported 1-byte to 8-MiB range: -1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DurationCase {
  const char* name;
  const char* answer;
  std::optional<double> duration;  // none: refused
};
void PrintTo(const DurationCase& c, std::ostream* out) { *out << c.name; }

class UploadDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(UploadDurationTest, CompletionDurationIsCheckedExactly) {
  const DurationCase& c = GetParam();
  const auto answer = core::json::Value::parse(c.answer);
  if (c.duration) {
    EXPECT_DOUBLE_EQ(upload_duration(answer), *c.duration);
  } else {
    try {
      upload_duration(answer);
      ADD_FAILURE() << "accepted";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "Server returned an invalid duration.");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UploadDurationTest,
                         ::testing::Values(DurationCase{"Number", R"({"duration": 12.5})", 12.5},
                                           DurationCase{"Integer", R"({"duration": 3})", 3.0},
                                           DurationCase{"Missing", R"({})", 0.0},
                                           DurationCase{"Text", R"({"duration": "12.5"})", std::nullopt},
                                           DurationCase{"Boolean", R"({"duration": true})", std::nullopt},
                                           DurationCase{"Negative", R"({"duration": -0.5})", std::nullopt},
                                           DurationCase{"Null", R"({"duration": null})", std::nullopt},
                                           DurationCase{"NotAnObject", R"([12.5])", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UploadKeyTest, SamePayloadAndTypeGiveTheSameKeyAndTheTypeChangesItsTail) {
  auto key_for = [](const std::string& payload, const std::string& type) {
    KeepingReader reader{payload};
    FakeContext fake;
    fake.sender.script = {ok(session_answer())};
    AudioUpload upload(kMeeting, static_cast<std::int64_t>(payload.size()), reader.reader(), type);
    upload.run(fake.context());
    return fake.sender.sent.front().options.headers[0].value;
  };
  const std::string payload = payload_of(100);
  const std::string wav = key_for(payload, "audio/wav");
  EXPECT_EQ(wav, key_for(payload, "audio/wav"));
  const std::string flac = key_for(payload, "audio/flac");
  ASSERT_EQ(wav.size(), flac.size());
  EXPECT_EQ(wav.substr(0, wav.size() - 12), flac.substr(0, flac.size() - 12));
  EXPECT_NE(wav.substr(wav.size() - 12), flac.substr(flac.size() - 12));
  EXPECT_NE(wav, key_for(payload_of(101), "audio/wav"));
}

TEST(UploadRetryTest, ChunkAnswered503TwiceWaitsAndGoesOn) {
  KeepingReader reader{payload_of(20)};
  FakeContext fake;
  fake.sender.script = {ok(session_answer(10)), refuse(503), refuse(503)};
  AudioUpload upload(kMeeting, 20, reader.reader());
  upload.run(fake.context());
  EXPECT_EQ(fake.waits(), (std::vector<double>{0.5, 1.0}));
  const auto puts = puts_of(fake.sender);
  ASSERT_EQ(puts.size(), 4u);
  EXPECT_EQ(puts[2]->path, puts[0]->path);  // chunk 0 three times, then chunk 1
  EXPECT_TRUE(puts[3]->path.ends_with("/1"));
  for (const auto* put : puts) EXPECT_EQ(put->options.content->size(), 10u);
}

TEST(UploadRetryTest, ChunkRefusedFailsAtOnceWithTheRefusal) {
  struct Row {
    Answer answer;
    const char* type;
  };
  for (const Row& row : {Row{refuse(429, "", 120.0), "RateLimitedError"}, Row{refuse(400), "InvalidRequestError"}}) {
    KeepingReader reader{payload_of(20)};
    FakeContext fake;
    fake.sender.script = {ok(session_answer(10)), row.answer};
    AudioUpload upload(kMeeting, 20, reader.reader());
    try {
      upload.run(fake.context());
      ADD_FAILURE() << "uploaded";
    } catch (const ElvarinAPIError& e) {
      EXPECT_EQ(e.type_token(), row.type);
    }
    EXPECT_TRUE(fake.waits().empty());
    EXPECT_EQ(fake.sender.sent.size(), 2u);
    EXPECT_TRUE(reader.all_zeroed());
  }
}

TEST(UploadReconcileTest, NotFoundAfterAnEarlierCompletionReturnsItsDuration) {
  KeepingReader reader{payload_of(30)};
  FakeContext fake;
  fake.sender.script = {ok(session_answer(10)), ok(), refuse(404), ok({{"duration", 4.25}})};
  AudioUpload upload(kMeeting, 30, reader.reader());
  EXPECT_DOUBLE_EQ(upload.run(fake.context()), 4.25);
  ASSERT_EQ(fake.sender.sent.size(), 4u);  // chunk 2 is never sent
  EXPECT_EQ(fake.sender.sent[3].path, "/v1/meetings/" + kMeeting + "/audio/up-1/complete");
  EXPECT_EQ(fake.sender.sent[3].options.json->at("sha256"), sha256_hex(reader.payload));
  EXPECT_EQ(upload.stage(), AudioUpload::Stage::kDone);
  EXPECT_TRUE(reader.all_zeroed());
}

TEST(UploadReconcileTest, ProbeRefusedAsInvalidRaisesTheNotFound) {
  KeepingReader reader{payload_of(30)};
  FakeContext fake;
  fake.sender.script = {ok(session_answer(10)), refuse(404), refuse(400, "invalid_request")};
  AudioUpload upload(kMeeting, 30, reader.reader());
  EXPECT_THROW(upload.run(fake.context()), NotFoundError);
  EXPECT_EQ(fake.sender.sent.size(), 3u);
  // The session is gone: the next run opens it again under the same key.
  EXPECT_EQ(upload.stage(), AudioUpload::Stage::kCreate);
  fake.sender.script = {ok(session_answer(10))};
  upload.run(fake.context());
  EXPECT_EQ(fake.sender.sent[3].method, "POST");
  EXPECT_EQ(fake.sender.sent[3].options.headers.at(0).value, fake.sender.sent[0].options.headers.at(0).value);
}

TEST(UploadReconcileTest, AnyOtherProbeFailurePropagates) {
  KeepingReader reader{payload_of(30)};
  FakeContext fake;
  fake.sender.script = {ok(session_answer(10)), refuse(404), refuse(403)};
  AudioUpload upload(kMeeting, 30, reader.reader());
  EXPECT_THROW(upload.run(fake.context()), ForbiddenError);
}

TEST(UploadResumeTest, AnInterruptedUploadResumesAtTheFirstUnconfirmedChunk) {
  KeepingReader reader{payload_of(40)};
  FakeContext fake;
  fake.sender.script = {ok(session_answer(10)), ok(), ok(), refuse(400)};
  AudioUpload upload(kMeeting, 40, reader.reader());
  EXPECT_THROW(upload.run(fake.context()), InvalidRequestError);
  EXPECT_EQ(upload.stage(), AudioUpload::Stage::kChunks);
  EXPECT_EQ(upload.next_chunk(), 2u);
  const std::size_t reads_before = reader.calls;

  fake.sender.sent.clear();
  upload.run(fake.context());
  ASSERT_EQ(fake.sender.sent.size(), 3u);  // chunks 2 and 3, then complete
  EXPECT_TRUE(fake.sender.sent[0].path.ends_with("/up-1/2"));
  EXPECT_TRUE(fake.sender.sent[1].path.ends_with("/up-1/3"));
  EXPECT_TRUE(fake.sender.sent[2].path.ends_with("/complete"));
  EXPECT_EQ(reader.calls - reads_before, 2u);  // no second hash pass
  EXPECT_EQ(fake.sender.sent[0].options.content, reader.payload.substr(20, 10));
  EXPECT_TRUE(reader.all_zeroed());
  // Done: a further run sends nothing.
  fake.sender.sent.clear();
  upload.run(fake.context());
  EXPECT_TRUE(fake.sender.sent.empty());
}

TEST(UploadReaderTest, ANullBufferIsATypeFailureBeforeThatChunkIsSent) {
  std::size_t calls = 0;
  const std::string payload = payload_of(20);
  ReadChunk reader = [&](std::uint64_t offset, std::size_t count) -> AudioBuffer {
    // The hash pass reads once; the send pass fails at chunk 1.
    if (++calls == 3) return nullptr;
    return std::make_shared<std::string>(payload.substr(offset, count));
  };
  FakeContext fake;
  fake.sender.script = {ok(session_answer(10))};
  AudioUpload upload(kMeeting, 20, reader);
  try {
    upload.run(fake.context());
    ADD_FAILURE() << "uploaded";
  } catch (const core::TypeError& e) {
    EXPECT_STREQ(e.what(), "read_chunk must return a bytearray that can be scrubbed.");
  }
  ASSERT_EQ(fake.sender.sent.size(), 2u);  // create and chunk 0 only
  EXPECT_TRUE(fake.sender.sent[1].path.ends_with("/0"));
}

TEST(UploadReaderTest, AShortBufferFailsWithBothCountsAndIsZeroed) {
  std::vector<AudioBuffer> given;
  ReadChunk reader = [&](std::uint64_t, std::size_t count) {
    given.push_back(std::make_shared<std::string>(count - 1, 'x'));
    return given.back();
  };
  FakeContext fake;
  AudioUpload upload(kMeeting, 4, reader);
  try {
    upload.run(fake.context());
    ADD_FAILURE() << "uploaded";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "read_chunk returned 3 bytes; expected 4.");
  }
  EXPECT_TRUE(fake.sender.sent.empty());
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(*given[0], std::string(3, '\0'));
}

TEST(UploadReaderTest, HashPassReadsEightMiBBlocksAndZeroesEach) {
  KeepingReader reader{payload_of(8 * kMiB + 5)};
  const std::string digest = digest_reader(reader.reader(), reader.payload.size(), DEFAULT_CHUNK_SIZE);
  EXPECT_EQ(digest, sha256_hex(reader.payload));
  ASSERT_EQ(reader.handed_out.size(), 2u);
  EXPECT_EQ(reader.handed_out[0]->size(), 8 * kMiB);
  EXPECT_EQ(reader.handed_out[1]->size(), 5u);
  EXPECT_TRUE(reader.all_zeroed());
}

TEST(UploadArgumentsTest, AnEmptyPayloadIsRefusedBeforeAnyRead) {
  for (std::int64_t size : {0LL, -1LL}) {
    try {
      AudioUpload upload(kMeeting, size,
                         [](std::uint64_t, std::size_t) -> AudioBuffer { throw std::logic_error("read"); });
      ADD_FAILURE() << "built";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "Refusing to upload an empty audio payload.");
    }
  }
  EXPECT_THROW(AudioUpload("..", 4, payload_reader("abcd")), core::ValueError);
}

}  // namespace
}  // namespace elvarin::api
