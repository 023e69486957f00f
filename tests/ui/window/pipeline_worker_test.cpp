// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/processing/pipeline_worker.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/client/elvarin_client.h"
#include "ui/window/processing_fixture.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;
using test_support::fake_backend::Fault;
using test_support::fake_backend::MeetingPollScript;
using test_support::fake_backend::RouteResponse;
using test_support::fake_backend::Times;

// What one worker emitted, in order.
struct Emitted {
  std::vector<int> steps;
  std::vector<core::Meeting> finished;
  std::vector<std::string> warnings;
  std::vector<std::pair<std::string, std::string>> failed;
};

class PipelineWorkerTest : public ProcessingFixture {
 protected:
  void SetUp() override {
    ui_app();
    ProcessingFixture::SetUp();
  }

  Emitted run(PipelineWorker& worker) {
    Emitted out;
    QObject::connect(&worker, &PipelineWorker::step, [&](int index) { out.steps.push_back(index); });
    QObject::connect(&worker, &PipelineWorker::finished, [&](const core::Meeting& meeting, const QString& warning) {
      out.finished.push_back(meeting);
      out.warnings.push_back(warning.toStdString());
    });
    QObject::connect(&worker, &PipelineWorker::failed, [&](const QString& message, const QString& details) {
      out.failed.emplace_back(message.toStdString(), details.toStdString());
    });
    worker.run();
    EXPECT_EQ(out.finished.size() + out.failed.size(), 1u) << "exactly one terminal signal";
    return out;
  }

  std::vector<test_support::fake_backend::RecordedRequest> sent(std::string_view method, const std::string& path) {
    return backend.requests_to(method, path);
  }
};

TEST_F(PipelineWorkerTest, ARecordingBecomesAStoredMeetingOnTheLivePassesServerMeeting) {
  const std::string id = core::uuid7();
  auto api = shared_client();
  // The live pass created the meeting already under the same id.
  api::content_routes(*api).create_meeting({id, kStartedAt, "win-dual", std::nullopt, true, true});
  StoppedRecording recording = record(id);
  PipelineWorker worker(args(recording, id, api), seams());

  const Emitted emitted = run(worker);

  ASSERT_EQ(emitted.finished.size(), 1u) << (emitted.failed.empty() ? "" : emitted.failed[0].second);
  EXPECT_EQ(emitted.steps, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(emitted.warnings[0], "");
  const core::Meeting& meeting = emitted.finished[0];
  EXPECT_EQ(meeting.id, id);
  const auto stored = store->get(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->transcript.segments.size(), 2u);
  EXPECT_TRUE(stored->notes);
  ASSERT_TRUE(stored->server_updated_at) << "the end-time answer's update time is saved";
  EXPECT_EQ(sent("POST", "/v1/meetings").size(), 2u);
  EXPECT_TRUE(intents().empty()) << "the cleanup intent is dropped after success";
  EXPECT_FALSE(journal_on_disk(recording)) << "a proven final transcript erases the journal";
  EXPECT_TRUE(worker.proof_source().final_transcript_proof);

  const auto patches = sent("PATCH", "/v1/meetings/" + id);
  ASSERT_EQ(patches.size(), 1u);
  const auto body = core::json::parse_strict(patches[0].body, std::size_t{1} << 16);
  EXPECT_TRUE(body.contains("ended_at"));
  EXPECT_EQ(body["title"], meeting.title) << "a plaintext account sends its title with the end time";
}

TEST_F(PipelineWorkerTest, TheCreateCarriesTheSourceOfTheChannelsThatHoldAudio) {
  struct Case {
    std::size_t mic, loopback;
    const char* source;
  };
  for (const Case& c : {Case{kFourSeconds, kFourSeconds, "win-dual"}, Case{kFourSeconds, 0, "win-mic"},
                        Case{0, kFourSeconds, "win-loopback"}}) {
    SCOPED_TRACE(c.source);
    const std::string id = core::uuid7();
    StoppedRecording recording = record(id, c.mic, c.loopback);
    PipelineWorker worker(args(recording, id, shared_client()), seams());
    (void)run(worker);
    const auto creates = sent("POST", "/v1/meetings");
    ASSERT_FALSE(creates.empty());
    const auto body = core::json::parse_strict(creates.back().body, std::size_t{1} << 16);
    EXPECT_EQ(body["id"], id);
    EXPECT_EQ(body["source"], c.source);
    EXPECT_EQ(body["capture_started"], true);
  }
}

TEST_F(PipelineWorkerTest, ANotesFailureStillSavesTheMeetingWithTheNotesWarning) {
  const std::string id = core::uuid7();
  MeetingPollScript script(backend);
  script.script(id, {MeetingPollScript::notes_status("failed")});
  StoppedRecording recording = record(id);
  PipelineWorker worker(args(recording, id, shared_client()), seams());

  const Emitted emitted = run(worker);

  ASSERT_EQ(emitted.finished.size(), 1u);
  EXPECT_EQ(emitted.warnings[0], pipeline::kNotesFailedWarning);
  EXPECT_TRUE(store->get(id));
}

TEST_F(PipelineWorkerTest, AnEndTimeThatCannotBeSentLeavesTheSavedMeetingWithAWarning) {
  const std::string id = core::uuid7();
  backend.fail("PATCH", "/v1/meetings/{id}", Fault::problem(503, "provider_unavailable"), Times::kAlways);
  StoppedRecording recording = record(id);
  PipelineWorker worker(args(recording, id, shared_client()), seams());

  const Emitted emitted = run(worker);

  ASSERT_EQ(emitted.finished.size(), 1u);
  EXPECT_EQ(emitted.warnings[0], kEndTimeNotSyncedWarning);
  EXPECT_TRUE(store->get(id));
}

TEST_F(PipelineWorkerTest, TheEndTimeCarriesTheTitleOnlyWhereThePlaintextAuthorityAllowsIt) {
  struct Case {
    const char* name;
    sealing::FieldAuthority authority;
    bool server_refuses_title;
    std::vector<bool> titles_sent;  // one per PATCH, in order
  };
  const std::vector<Case> cases = {
      {"protected", sealing::FieldAuthority::PROTECTED_AFFIRMED, false, {false}},
      {"unresolved", sealing::FieldAuthority::UNRESOLVED, false, {false}},
      {"plaintext, title refused as sealed", sealing::FieldAuthority::PLAINTEXT_AFFIRMED, true, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clear_faults();
    const std::string id = core::uuid7();
    if (c.server_refuses_title) backend.fail("PATCH", "/v1/meetings/{id}", Fault::problem(409, "content_sealed"));
    StoppedRecording recording = record(id);
    PipelineWorker worker(args(recording, id, client_under(c.authority)), seams());

    const Emitted emitted = run(worker);

    ASSERT_EQ(emitted.finished.size(), 1u) << (emitted.failed.empty() ? "" : emitted.failed[0].second);
    EXPECT_EQ(emitted.warnings[0], "");
    std::vector<bool> titles;
    for (const auto& patch : sent("PATCH", "/v1/meetings/" + id)) {
      const auto body = core::json::parse_strict(patch.body, std::size_t{1} << 16);
      EXPECT_TRUE(body.contains("ended_at"));
      titles.push_back(body.contains("title"));
    }
    EXPECT_EQ(titles, c.titles_sent);
  }
}

RouteResponse allowance_refusal() {
  return RouteResponse{402,
                       {{"Content-Type", "application/problem+json"}},
                       R"({"type":"about:blank","code":"quota_exceeded","title":"Out of minutes","status":402,)"
                       R"("reason":"transcription_allowance"})"};
}

// A run that cannot finish: the sentence, the kept recording, and what the
// cleanup intent becomes.
struct FailedRun {
  const char* name;
  std::function<void(test_support::fake_backend::FakeBackend&, MeetingPollScript&, const std::string& id)> setup;
  std::string_view message;
  const char* kind;
  bool journal_kept;
  enum class Intent { kNone, kSevenDays, kDueNow } intent;
};

TEST_F(PipelineWorkerTest, FailedRunsKeepTheRecordingAndTellOneSentence) {
  const std::vector<FailedRun> cases = {
      {"transcription job fails",
       [](auto&, MeetingPollScript& script, const std::string& id) {
         script.script(
             id, {MeetingPollScript::transcript_status("pending"), MeetingPollScript::transcript_status("failed")});
       },
       kGenericProcessingFailure, "other", true, FailedRun::Intent::kSevenDays},
      {"transcript expires under the retention policy",
       [](auto&, MeetingPollScript& script, const std::string& id) {
         script.script(
             id, {MeetingPollScript::transcript_status("pending"), MeetingPollScript::transcript_status("expired")});
       },
       kGenericProcessingFailure, "other", false, FailedRun::Intent::kDueNow},
      {"upload dropped on every chunk",
       [](test_support::fake_backend::FakeBackend& fake, auto&, const std::string&) {
         fake.fail("PUT", "/v1/meetings/{id}/audio/{upload_id}/{index}", Fault::dropped_connection(), Times::kAlways);
       },
       kConnectionFailure, "other", true, FailedRun::Intent::kSevenDays},
      {"billing refusal after the upload",
       [](test_support::fake_backend::FakeBackend& fake, auto&, const std::string&) {
         fake.fail("POST", "/v1/meetings/{id}/transcribe", Fault::respond(allowance_refusal()), Times::kAlways);
       },
       "You've used this month's transcription minutes. Your recording is saved on this computer.", "allowance", true,
       FailedRun::Intent::kSevenDays},
      {"create refused as unauthorised",
       [](test_support::fake_backend::FakeBackend& fake, auto&, const std::string&) {
         fake.fail("POST", "/v1/meetings", Fault::problem(401, "unauthorized"), Times::kAlways);
       },
       kSessionFailure, "other", true, FailedRun::Intent::kSevenDays},
  };
  MeetingPollScript script(backend);
  for (const FailedRun& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clear_faults();
    const std::string id = core::uuid7();
    c.setup(backend, script, id);
    StoppedRecording recording = record(id);
    const int passes_before = cleanup_passes;
    PipelineWorker worker(args(recording, id, shared_client()), seams());

    const Emitted emitted = run(worker);

    ASSERT_EQ(emitted.failed.size(), 1u);
    EXPECT_EQ(emitted.failed[0].first, c.message) << emitted.failed[0].second;
    EXPECT_EQ(worker.failure_message(), c.message);
    EXPECT_EQ(worker.failure_kind(), c.kind);
    ASSERT_TRUE(worker.failure_signature());
    EXPECT_FALSE(store->get(id));
    EXPECT_EQ(journal_on_disk(recording), c.journal_kept);
    EXPECT_EQ(worker.journal_recoverable(), c.journal_kept);
    std::optional<storage::AbandonedMeeting> intent;
    for (const auto& entry : intents()) {
      if (entry.meeting_id == id) intent = entry;
    }
    ASSERT_TRUE(intent);
    const double wait = intent->next_attempt_at - intent->created_at;
    switch (c.intent) {
      case FailedRun::Intent::kSevenDays:
        EXPECT_GE(wait, audio::DEFAULT_RETENTION_SECONDS - 5);
        EXPECT_EQ(cleanup_passes, passes_before);
        break;
      case FailedRun::Intent::kDueNow:
        EXPECT_LE(wait, 5.0);
        EXPECT_EQ(cleanup_passes, passes_before + 1) << "one immediate cleanup pass";
        break;
      case FailedRun::Intent::kNone:
        break;
    }
  }
}

TEST_F(PipelineWorkerTest, FailuresBeforeTheCreateSendNothingAndRecordNoIntent) {
  struct Case {
    const char* name;
    bool client;
    std::optional<std::string> account;
    std::size_t mic, loopback;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"signed out", false, std::string(AccountStore::kSeededId), kFourSeconds, kFourSeconds, kSessionFailure},
      {"cache not verified", true, std::nullopt, kFourSeconds, kFourSeconds, kGenericProcessingFailure},
      {"neither stream holds audio", true, std::string(AccountStore::kSeededId), 0, 0, kGenericProcessingFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clear_requests();
    const std::string id = core::uuid7();
    StoppedRecording recording = record(id, c.mic, c.loopback);
    lock.config.cache_owner_id = c.account;
    PipelineWorker worker(args(recording, id, c.client ? shared_client() : nullptr), seams());

    const Emitted emitted = run(worker);

    ASSERT_EQ(emitted.failed.size(), 1u);
    EXPECT_EQ(emitted.failed[0].first, c.message);
    EXPECT_EQ(backend.request_count(), 0u);
    EXPECT_TRUE(intents().empty());
    EXPECT_TRUE(journal_on_disk(recording));
  }
}

TEST_F(PipelineWorkerTest, AnAccountSwitchWhileProcessingRefusesTheSaveAndKeepsTheJournal) {
  const std::string id = core::uuid7();
  StoppedRecording recording = record(id);
  PipelineWorker worker(args(recording, id, shared_client()), seams());
  QObject::connect(&worker, &PipelineWorker::step, [&](int index) {
    if (index == pipeline::STAGE_SAVING) {
      std::lock_guard held(lock.mutex);
      lock.config.cache_owner_id = "0190b5a8-7b1e-7c3d-9f00-00000000beef";
    }
  });

  const Emitted emitted = run(worker);

  ASSERT_EQ(emitted.failed.size(), 1u);
  EXPECT_EQ(emitted.failed[0].first, kGenericProcessingFailure);
  EXPECT_FALSE(store->get(id));
  EXPECT_TRUE(journal_on_disk(recording));
}

}  // namespace
}  // namespace elvarin::ui
