// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/cloud_transcriber.h"

#include <gtest/gtest.h>

#include <cmath>

#include "api/sealed_content/sealed_content_errors.h"
#include "api_errors/problem_errors.h"
#include "audio/journal/journal_errors.h"
#include "core/json/json.h"
#include "core/sha256.h"
#include "support/fake_backend/meeting_poll_script.h"
#include "transcription/recovery_decision.h"
#include "transcription/wav_reader.h"
#include "transcription_test_support.h"

namespace elvarin::transcription {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::MeetingPollScript;
using test_support::fake_backend::Times;
using Step = MeetingPollScript::Step;

constexpr const char* kChunkRoute = "/v1/meetings/{id}/audio/{upload_id}/{index}";

std::vector<float> tone(std::size_t samples, double step, double level) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<float>(level * std::sin(step * static_cast<double>(i)));
  return out;
}

std::vector<std::string> speakers(const std::vector<core::Segment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.speaker);
  return out;
}

class CloudTranscriberTest : public TranscriptionFixture {
 protected:
  CloudTranscriberOptions options() {
    CloudTranscriberOptions built;
    built.sleep = &poll_sleeper;
    built.monotonic = &clock;
    return built;
  }
  // The reference file of what a journal holds (16-bit on disk, so read back).
  static std::string reference(const audio::SampleBuffer& mic, const audio::SampleBuffer* loopback) {
    const audio::Samples a = mic.read_all();
    if (loopback == nullptr) return wav_bytes(std::span<const float>(a.data(), a.size()));
    const audio::Samples b = loopback->read_all();
    return wav_bytes(std::span<const float>(a.data(), a.size()), std::span<const float>(b.data(), b.size()));
  }
  int requests(std::string_view method, const std::string& path) const {
    return static_cast<int>(backend.requests_to(method, path).size());
  }
};

TEST_F(CloudTranscriberTest, TwoChannelJournalUploadsItsWavAndProvesTheBatchResult) {
  auto api = client();
  const std::string id = new_meeting(api);
  const auto session = journal(tone(20000, 0.05, 0.5), tone(12000, 0.11, 0.7));
  CloudTranscriberOptions built = options();
  built.vocabulary = {"Elvarin", "Zoë"};
  built.language = "en";
  CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), built);

  const auto segments = transcriber.transcribe_buffers(*session->mic(), session->loopback().get());

  // The service's labels for the two channels come through as they are.
  EXPECT_EQ(speakers(segments), (std::vector<std::string>{"You", "Remote"}));
  EXPECT_TRUE(transcriber.final_transcript_proof());
  EXPECT_TRUE(uploaded(id) == reference(*session->mic(), session->loopback().get()));
  const auto jobs = backend.requests_to("POST", "/v1/meetings/" + id + "/transcribe");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].header("Idempotency-Key"), transcription_key(id, {"Elvarin", "Zoë"}, std::string("en"), "initial"));
  // First status read before the job, then polls until the job finishes.
  EXPECT_EQ(poll_waits(), (std::vector<double>{3.0}));
  std::vector<std::string> stages;
  for (const auto& record : records("upload.lifecycle")) stages.push_back(record["stage"]);
  EXPECT_EQ(stages, (std::vector<std::string>{"chunks_acked", "upload_complete", "batch_admitted"}));
  EXPECT_EQ(records("upload.lifecycle").back()["bytes"], 44 + 20000 * 4);
  EXPECT_TRUE(records("upload.retry").empty());
}

TEST_F(CloudTranscriberTest, OneChannelCapturesUploadMonoUnderTheGivenLabel) {
  struct Case {
    const char* name;
    std::size_t mic, loopback;
    const char* speaker;
  };
  for (const Case& c : {Case{"mic only", 8000, 0, "You"}, Case{"loopback only", 0, 9000, "Remote"}}) {
    SCOPED_TRACE(c.name);
    auto api = client();
    const std::string id = new_meeting(api);
    const auto session = journal(tone(c.mic, 0.05, 0.5), tone(c.loopback, 0.07, 0.5));
    CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), options());
    const auto segments =
        transcriber.transcribe_buffers(*session->mic(), session->loopback().get(), std::string(c.speaker));
    EXPECT_EQ(speakers(segments), std::vector<std::string>{c.speaker});
    const audio::SampleBuffer& present = c.mic > 0 ? *session->mic() : *session->loopback();
    const auto sent = uploaded(id);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->substr(22, 2), std::string("\x01\x00", 2));  // one channel
    EXPECT_TRUE(*sent == reference(present, nullptr));
  }
}

TEST_F(CloudTranscriberTest, AProvenFinalTranscriptIsReusedWithoutUploadOrJob) {
  auto api = client();
  const std::string id = new_meeting(api);
  MeetingPollScript script(backend);
  script.script(id, {Step{core::json::Value{{"transcript_status", "final"}},
                          MeetingPollScript::transcript_answer({"Already done."}), std::nullopt}});
  const auto session = journal(tone(4000, 0.05, 0.5), {});
  CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), options());
  const auto segments = transcriber.transcribe_buffers(*session->mic(), session->loopback().get(), std::string("You"));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "Already done.");
  EXPECT_TRUE(transcriber.final_transcript_proof());
  EXPECT_EQ(requests("POST", "/v1/meetings/" + id + "/audio"), 0);
  EXPECT_EQ(requests("POST", "/v1/meetings/" + id + "/transcribe"), 0);
}

TEST_F(CloudTranscriberTest, AnEmptyRecordingSendsNothing) {
  auto api = client();
  const std::string id = new_meeting(api);
  const std::size_t before = backend.request_count();
  const auto session = journal({}, {});
  CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), options());
  EXPECT_TRUE(transcriber.transcribe_buffers(*session->mic(), session->loopback().get()).empty());
  EXPECT_EQ(backend.request_count(), before);
  EXPECT_FALSE(transcriber.final_transcript_proof());
  EXPECT_EQ(raised_text<core::ValueError>([&] { transcriber.transcribe({}); }), kEmptyAudio);
}

// Jobs that fail, expire, never finish or end in an unproven transcript.
struct JobEnding {
  const char* name;
  std::vector<Step> steps;  // the poll's answers
  enum class Kind { kFailed, kUnproven, kExpired } kind;
  std::string message;  // "{id}" stands for the meeting id
  std::size_t waits;
};

std::string with_id(std::string text, const std::string& id) {
  const auto at = text.find("{id}");
  if (at != std::string::npos) text.replace(at, 4, id);
  return text;
}

TEST_F(CloudTranscriberTest, JobsThatDoNotEndInAProvenTranscriptFailAsTheyShould) {
  const core::json::Value no_speech{
      {"status", "failed"}, {"failure_code", "no_speech"}, {"segments", core::json::Value::array()}};
  const core::json::Value failed{{"status", "failed"}, {"segments", core::json::Value::array()}};
  const std::vector<JobEnding> endings = {
      {"no speech",
       {MeetingPollScript::transcript_status("pending"),
        Step{core::json::Value{{"transcript_status", "failed"}}, no_speech, std::nullopt}},
       JobEnding::Kind::kFailed,
       std::string(kNoSpeech),
       1},
      {"generic failure",
       {MeetingPollScript::transcript_status("pending"),
        Step{core::json::Value{{"transcript_status", "failed"}}, failed, std::nullopt}},
       JobEnding::Kind::kFailed,
       "The backend could not transcribe meeting {id}.",
       1},
      {"expired",
       {MeetingPollScript::transcript_status("pending"), MeetingPollScript::transcript_status("expired")},
       JobEnding::Kind::kExpired,
       std::string(kTranscriptExpired),
       1},
      {"never finishes",
       {MeetingPollScript::transcript_status("pending")},
       JobEnding::Kind::kFailed,
       "Timed out after 30s waiting for the transcript of meeting {id} (last status: 'pending').",
       10},
      {"final from the streaming pass",
       {MeetingPollScript::transcript_status("pending"),
        Step{core::json::Value{{"transcript_status", "final"}},
             MeetingPollScript::transcript_answer({"Live words."}, "final", "streaming"), std::nullopt}},
       JobEnding::Kind::kUnproven,
       std::string(kUsableFinalNotAvailable),
       1},
      {"final with punctuation only",
       {MeetingPollScript::transcript_status("pending"),
        Step{core::json::Value{{"transcript_status", "final"}}, MeetingPollScript::transcript_answer({"..."}),
             std::nullopt}},
       JobEnding::Kind::kUnproven,
       std::string(kUsableFinalNotAvailable),
       1},
  };
  MeetingPollScript script(backend);
  for (const JobEnding& ending : endings) {
    SCOPED_TRACE(ending.name);
    auto api = client();
    const std::string id = new_meeting(api);
    // The reuse check, the job finish and the first poll see "pending".
    std::vector<Step> steps{MeetingPollScript::transcript_status("pending"),
                            MeetingPollScript::transcript_status("pending")};
    steps.insert(steps.end(), ending.steps.begin(), ending.steps.end());
    script.script(id, steps);
    const auto session = journal(tone(3000, 0.05, 0.5), tone(3000, 0.09, 0.5));
    CloudTranscriberOptions built = options();
    built.poll_timeout = Seconds(30.0);
    CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), built);
    const std::size_t waits_before = poll_sleeper.sleeps().size();
    std::exception_ptr failure;
    try {
      (void)transcriber.transcribe_buffers(*session->mic(), session->loopback().get());
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const CloudTranscriptExpired& error) {
      EXPECT_EQ(ending.kind, JobEnding::Kind::kExpired);
      EXPECT_EQ(error.message(), with_id(ending.message, id));
    } catch (const CloudTranscriptUnproven& error) {
      EXPECT_EQ(ending.kind, JobEnding::Kind::kUnproven);
      EXPECT_EQ(error.message(), with_id(ending.message, id));
    } catch (const CloudTranscriptionFailed& error) {
      EXPECT_EQ(ending.kind, JobEnding::Kind::kFailed);
      EXPECT_EQ(error.message(), with_id(ending.message, id));
    }
    EXPECT_FALSE(transcriber.final_transcript_proof());
    EXPECT_EQ(poll_sleeper.sleeps().size() - waits_before, ending.waits);
    // The kept journal's decision tells an unproven final from a failure.
    log_recovery_decision(&transcriber, "processing_failure", false, "retain", retained_failure_reason(failure));
    const auto decision = records("recovery.decision").back();
    EXPECT_EQ(decision["reason"],
              std::string(ending.kind == JobEnding::Kind::kUnproven ? "proof_absent" : "attempt_failed"));
    EXPECT_EQ(decision["proof"], false);
  }
  // Texts that name a meeting stay in exceptions.
  EXPECT_EQ(log_text().find("meeting 0"), std::string::npos);
  EXPECT_EQ(log_text().find("Timed out"), std::string::npos);
}

TEST_F(CloudTranscriberTest, AStreamingFinalLogsItsStatusAndPass) {
  auto api = client();
  const std::string id = new_meeting(api);
  MeetingPollScript script(backend);
  script.script(id, {Step{core::json::Value{{"transcript_status", "final"}},
                          MeetingPollScript::transcript_answer({"Live."}, "final", "streaming"), std::nullopt}});
  const auto session = journal(tone(3000, 0.05, 0.5), {});
  CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), options());
  EXPECT_EQ(raised_text<CloudTranscriptUnproven>(
                [&] { (void)transcriber.transcribe_buffers(*session->mic(), session->loopback().get()); }),
            kFinalNotAvailable);
  EXPECT_EQ(requests("POST", "/v1/meetings/" + id + "/audio"), 0);
  log_recovery_decision(&transcriber, "processing_failure", false, "retain", "proof_absent");
  const auto decision = records("recovery.decision").at(0);
  EXPECT_EQ(decision["transcript_status"], "final");
  EXPECT_EQ(decision["transcript_pass"], "streaming");
  EXPECT_EQ(decision["identity_match"], true);
  EXPECT_EQ(decision["has_content"], true);
  EXPECT_EQ(decision["proof"], false);
}

// A closed handle on the first attempt is retried once; anything else is not.
TEST_F(CloudTranscriberTest, OnlyAClosedHandleOnTheFirstAttemptIsRetried) {
  struct Case {
    const char* name;
    int failing_reads;
    int read_errno;
    bool succeeds;
    std::vector<std::string> outcomes;
  };
  const Case cases[] = {{"closed once", 1, EBADF, true, {"succeeded"}},
                        {"closed twice", 2, EBADF, false, {"failed"}},
                        {"other I/O failure", 1, EIO, false, {"skipped"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = client();
    const std::string id = new_meeting(api);
    const auto session = journal(tone(5000, 0.05, 0.5), tone(5000, 0.08, 0.5));
    const std::size_t retries_before = records("upload.retry").size();
    CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), options());
    fs.read_errno = c.read_errno;
    fs.failing_reads = c.failing_reads;
    if (c.succeeds) {
      EXPECT_FALSE(transcriber.transcribe_buffers(*session->mic(), session->loopback().get()).empty());
      EXPECT_TRUE(uploaded(id) == reference(*session->mic(), session->loopback().get()));
    } else {
      EXPECT_EQ(raised_text<audio::RecordingCorruptError>(
                    [&] { (void)transcriber.transcribe_buffers(*session->mic(), session->loopback().get()); }),
                "The encrypted recording cannot be read.");
      EXPECT_EQ(requests("POST", "/v1/meetings/" + id + "/transcribe"), 0);
    }
    fs.failing_reads = 0;
    const auto retries = records("upload.retry");
    ASSERT_EQ(retries.size() - retries_before, c.outcomes.size());
    const auto& retry = retries.back();
    EXPECT_EQ(retry["outcome"], c.outcomes.back());
    EXPECT_EQ(retry["errno"], c.read_errno);
    EXPECT_EQ(retry["error_class"], "OSError");
    EXPECT_EQ(retry["attempt"], c.outcomes.back() == "skipped" ? 1 : 2);
    EXPECT_TRUE(retry["cleanup_error_class"].is_null());
  }
}

TEST_F(CloudTranscriberTest, ADroppedChunkIsResentAndTheUploadCompletes) {
  auto api = client();
  const std::string id = new_meeting(api);
  const auto session = journal(tone(6000, 0.05, 0.5), tone(6000, 0.08, 0.5));
  backend.fail("PUT", kChunkRoute, Fault::dropped_connection(), Times::kOnce);
  CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), options());
  EXPECT_FALSE(transcriber.transcribe_buffers(*session->mic(), session->loopback().get()).empty());
  EXPECT_TRUE(uploaded(id) == reference(*session->mic(), session->loopback().get()));
  EXPECT_EQ(backend.state().content().upload_sessions(), 1u);
  EXPECT_TRUE(records("upload.retry").empty());
}

TEST_F(CloudTranscriberTest, AnUploadThatKeepsDroppingFailsAndTheNextRunReplaysTheSession) {
  auto api = client();
  const std::string id = new_meeting(api);
  const auto session = journal(tone(6000, 0.05, 0.5), tone(6000, 0.08, 0.5));
  backend.fail("PUT", kChunkRoute, Fault::dropped_connection(), Times::kAlways);
  CloudTranscriber first(api, id, plaintext_transcript_reader(api), options());
  EXPECT_THROW((void)first.transcribe_buffers(*session->mic(), session->loopback().get()), std::exception);
  ASSERT_EQ(records("upload.retry").size(), 1u);
  EXPECT_EQ(records("upload.retry")[0]["outcome"], "skipped");
  EXPECT_FALSE(uploaded(id));

  backend.clear_faults();
  CloudTranscriber second(api, id, plaintext_transcript_reader(api), options());
  EXPECT_FALSE(second.transcribe_buffers(*session->mic(), session->loopback().get()).empty());
  EXPECT_TRUE(second.final_transcript_proof());
  EXPECT_EQ(backend.state().content().upload_sessions(), 1u);  // the same payload key
}

TEST_F(CloudTranscriberTest, ACancelledRunUploadsNothing) {
  auto api = client();
  const std::string id = new_meeting(api);
  const auto session = journal(tone(3000, 0.05, 0.5), {});
  CloudTranscriberOptions built = options();
  built.retry_allowed = [] { return false; };
  CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), built);
  EXPECT_EQ(raised_text<CloudTranscriptionFailed>(
                [&] { (void)transcriber.transcribe_buffers(*session->mic(), session->loopback().get()); }),
            kTranscriptionCancelled);
  EXPECT_EQ(requests("POST", "/v1/meetings/" + id + "/audio"), 0);
  EXPECT_EQ(records("upload.retry").at(0)["outcome"], "skipped");
}

TEST_F(CloudTranscriberTest, AFailedJobIsRetriedUnderAKeyFromTheUpdateTime) {
  auto api = client();
  const std::string id = new_meeting(api);
  MeetingPollScript script(backend);
  script.script(id,
                {Step{core::json::Value{{"transcript_status", "failed"}, {"updated_at", "2025-01-02T04:00:00+00:00"}},
                      std::nullopt, std::nullopt},
                 MeetingPollScript::transcript_status("failed"),
                 Step{core::json::Value{{"transcript_status", "final"}},
                      MeetingPollScript::transcript_answer({"Second try."}), std::nullopt}});
  CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), options());
  const std::vector<float> samples = tone(3000, 0.05, 0.5);
  EXPECT_FALSE(transcriber.transcribe(samples).empty());
  const auto jobs = backend.requests_to("POST", "/v1/meetings/" + id + "/transcribe");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].header("Idempotency-Key"), transcription_key(id, {}, std::nullopt, "2025-01-02T04:00:00+00:00"));
  EXPECT_TRUE(uploaded(id) == wav_bytes(samples));
}

TEST_F(CloudTranscriberTest, ARecoveryOfAnEmptyFinalUploadsAgainUnderTheRepairKey) {
  auto api = client();
  const std::string id = new_meeting(api);
  MeetingPollScript script(backend);
  const Step empty_final{core::json::Value{{"transcript_status", "final"}}, MeetingPollScript::transcript_answer({}),
                         std::nullopt};
  script.script(id, {empty_final, empty_final, MeetingPollScript::transcript_status("pending"),
                     Step{core::json::Value{{"transcript_status", "final"}},
                          MeetingPollScript::transcript_answer({"Recovered words."}), std::nullopt}});
  const auto session = journal(tone(3000, 0.05, 0.5), tone(2000, 0.05, 0.5));

  CloudTranscriber plain(api, id, plaintext_transcript_reader(api), options());
  EXPECT_EQ(raised_text<CloudTranscriptionFailed>(
                [&] { (void)plain.transcribe_buffers(*session->mic(), session->loopback().get()); }),
            kFinalWithoutWords);
  EXPECT_EQ(requests("POST", "/v1/meetings/" + id + "/audio"), 0);

  CloudTranscriberOptions built = options();
  built.recover_empty_final = true;
  CloudTranscriber recovery(api, id, plaintext_transcript_reader(api), built);
  const auto segments = recovery.transcribe_buffers(*session->mic(), session->loopback().get());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_TRUE(recovery.final_transcript_proof());
  const std::string digest = core::sha256_hex(*uploaded(id));
  const auto jobs = backend.requests_to("POST", "/v1/meetings/" + id + "/transcribe");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].header("Idempotency-Key"), transcription_key(id, {}, std::nullopt, "recovery", digest));
  EXPECT_EQ(core::json::Value::parse(jobs[0].body).at("recovery_audio_sha256"), digest);
  std::vector<std::string> stages;
  for (const auto& record : records("upload.lifecycle")) stages.push_back(record["stage"]);
  EXPECT_EQ(stages.front(), "digest_start");
  EXPECT_EQ(stages.at(1), "digest_end");
}

TEST(TranscriptionKey, HashesTheSortedCompactRequestWithUtf8Text) {
  const std::string plain = transcription_key("m", {}, std::nullopt, "initial");
  EXPECT_EQ(plain,
            "transcribe-v1-" +
                core::sha256_hex(R"({"attempt_marker":"initial","language":null,"meeting_id":"m","vocabulary":[]})"));
  EXPECT_EQ(transcription_key("m", {"Zoë", "a\"b\n"}, std::string("fr"), "initial"),
            "transcribe-v1-" +
                core::sha256_hex(
                    "{\"attempt_marker\":\"initial\",\"language\":\"fr\",\"meeting_id\":\"m\",\"vocabulary\":[\"Zoë\","
                    "\"a\\\"b\\n\"]}"));
  const std::string variants[] = {transcription_key("m", {"a", "b"}, std::nullopt, "initial"),
                                  transcription_key("m", {"b", "a"}, std::nullopt, "initial"),
                                  transcription_key("m", {"a", "b"}, std::string("en"), "initial"),
                                  transcription_key("m", {"a", "b"}, std::nullopt, "recovery"),
                                  transcription_key("n", {"a", "b"}, std::nullopt, "initial"),
                                  plain};
  for (std::size_t i = 0; i < std::size(variants); ++i) {
    for (std::size_t j = i + 1; j < std::size(variants); ++j) EXPECT_NE(variants[i], variants[j]) << i << " " << j;
  }
  EXPECT_EQ(transcription_key("m", {"a", "b"}, std::nullopt, "initial"), variants[0]);
  const std::string digest(64, 'a');
  EXPECT_EQ(transcription_key("m", {}, std::nullopt, "recovery", digest),
            "transcribe-recovery-v1-" +
                core::sha256_hex(R"({"attempt_marker":"recovery","audio_sha256":")" + digest +
                                 R"(","language":null,"meeting_id":"m","recover_empty_final":true,"vocabulary":[]})"));
}

// A reader whose transcript read of a failed job raises.
class RefusingReader final : public TranscriptReader {
 public:
  RefusingReader(bool bound, std::exception_ptr failure) : bound_(bound), failure_(std::move(failure)) {}
  TranscriptRead transcript(std::string_view) override { std::rethrow_exception(failure_); }
  bool account_bound() const noexcept override { return bound_; }

 private:
  bool bound_;
  std::exception_ptr failure_;
};

TEST_F(CloudTranscriberTest, AFailedJobsUnreadableTranscriptIsGenericUnlessTheBoundReaderRefused) {
  struct Case {
    const char* name;
    bool bound;
    std::exception_ptr failure;
    bool propagates;
  };
  const Case cases[] = {{"bound reader, sealed refusal", true,
                         std::make_exception_ptr(api::SealedDeclarationRefusal("Sealed content is blocked.")), true},
                        {"other reader, sealed refusal", false,
                         std::make_exception_ptr(api::SealedDeclarationRefusal("Sealed content is blocked.")), false},
                        {"bound reader, network failure", true,
                         std::make_exception_ptr(core::OSError("Connection reset.", ECONNRESET)), false}};
  MeetingPollScript script(backend);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = client();
    const std::string id = new_meeting(api);
    script.script(id,
                  {MeetingPollScript::transcript_status("pending"), MeetingPollScript::transcript_status("failed")});
    CloudTranscriber transcriber(api, id, std::make_shared<RefusingReader>(c.bound, c.failure), options());
    const std::vector<float> samples = tone(2000, 0.05, 0.5);
    if (c.propagates) {
      EXPECT_THROW((void)transcriber.transcribe(samples), api::SealedDeclarationRefusal);
    } else {
      EXPECT_EQ(raised_text<CloudTranscriptionFailed>([&] { (void)transcriber.transcribe(samples); }),
                "The backend could not transcribe meeting " + id + ".");
    }
  }
  const auto reads = records("journal.read_failed");
  ASSERT_EQ(reads.size(), 1u);  // the network failure only
  EXPECT_EQ(reads[0]["error_class"], "OSError");
  EXPECT_EQ(reads[0]["stage"], "read");
  EXPECT_EQ(reads[0]["state"], "sealed");
}

TEST_F(CloudTranscriberTest, ASealedTranscriptThroughThePlaintextRouteIsNotProof) {
  auto api = client();
  const std::string id = new_meeting(api);
  MeetingPollScript script(backend);
  script.script(id, {Step{core::json::Value{{"transcript_status", "final"}},
                          core::json::Value{{"representation", "sealed"}, {"revision", 3}}, std::nullopt}});
  CloudTranscriber transcriber(api, id, plaintext_transcript_reader(api), options());
  EXPECT_THROW((void)transcriber.transcribe(tone(2000, 0.05, 0.5)), api::ContentSealedError);
  EXPECT_FALSE(transcriber.final_transcript_proof());
  EXPECT_FALSE(transcriber.last_result());
}

TEST(MeetingSource, TagsFollowTheStreamsAndThePlatform) {
  struct Case {
    bool loopback, mic;
    const char* platform;
    const char* tag;
  };
  for (const Case& c : {Case{true, true, "win32", "win-dual"}, Case{false, true, "linux", "win-mic"},
                        Case{true, false, "win32", "win-loopback"}, Case{true, true, "darwin", "mac-dual"},
                        Case{false, true, "darwin", "mac-mic"}, Case{true, false, "darwin", "mac-system"}}) {
    EXPECT_EQ(meeting_source(c.loopback, c.mic, c.platform), c.tag);
  }
  EXPECT_EQ(raised_text<core::ValueError>([] { (void)meeting_source(false, false); }), kNoCaptureStream);
}

}  // namespace
}  // namespace elvarin::transcription
