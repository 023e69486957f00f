// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/meeting_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/capture/journal_ports.h"
#include "audio/capture/null_capturer.h"
#include "audio/journal/journal_format.h"
#include "audio/journal/journal_manager_test_support.h"
#include "audio/journal/recovered_audio_capturer.h"
#include "notes/server_notes_generator.h"
#include "pipeline/meeting_pipeline_text.h"
#include "storage/encrypted_meeting_store.h"
#include "support/fake_backend/meeting_poll_script.h"
#include "transcription/cloud_transcriber.h"
#include "transcription/transcription_test_support.h"

namespace elvarin::pipeline {
namespace {

using test_support::fake_backend::AccountStore;
using test_support::fake_backend::Fault;
using test_support::fake_backend::MeetingPollScript;
using test_support::fake_backend::Times;
using Step = MeetingPollScript::Step;

// In UTC, while the fixture's zone is one hour ahead. Titles made from it therefore read 15:07,
// and computed end times stay at 14:07 with offset +00:00.
constexpr const char* kStartedAt = "2026-03-05T14:07:00Z";
// 160000 samples at 16000 per second; the recovery test relies on this to expect an end time ten
// seconds after the start.
constexpr std::size_t kTenSeconds = 10 * 16000;

// The same arguments give the same samples on each run. step is the phase advance per sample in
// radians and level the peak, so different values keep the two channels distinct. Zero samples
// give an empty vector.
std::vector<float> tone(std::size_t samples, double step, double level) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<float>(level * std::sin(step * static_cast<double>(i)));
  return out;
}

// The window's account-data lock over a configuration the test may switch.
class FakeAccountLock final : public AccountDataLock {
 public:
  void lock() override {
    mutex_.lock();
    // Changed after the mutex is taken and, in unlock, before it is released, so the count itself
    // is guarded. The mutex is recursive, so one thread may nest locks and depth then counts the
    // nesting.
    ++depth;
  }
  void unlock() override {
    --depth;
    mutex_.unlock();
  }
  core::AppConfig configuration() const override {
    // A read without the lock marks the test as failed but still returns the configuration, so the
    // run continues and its other checks report too.
    EXPECT_GT(depth, 0) << "the configuration is read only under the lock";
    return config;
  }

  // Public so that a test can change the account in the middle of a run, as the account-switch
  // case does.
  core::AppConfig config;
  int depth = 0;

 private:
  std::recursive_mutex mutex_;
};

// One recording: the journal the window would create, fed through the
// null capturer, sealed at Stop and handed on as the capture.
struct Recording {
  // Outlives the run so that the test can look up the recording id afterwards. It stays null for a
  // recovered recording, so journal_on_disk and journal_gone must not be called with one.
  std::shared_ptr<audio::RecordingJournalSession> journal;
  // Optional because it can be filled only after the capturer has stopped; process dereferences it
  // and needs it set.
  std::optional<audio::CapturedAudio> capture;
};

// Tests create a meeting on the fake backend, make its journal with record, and hand the capture
// to process, which runs the real transcriber, notes generator and pipeline against that backend.
// Outcomes are then read from four places: the Run, the store, the journal's files and key, and
// the structured log. Faults and scripts for the backend have to be set before process is called.
class MeetingPipelineTest : public transcription::TranscriptionFixture {
 protected:
  void SetUp() override {
    TranscriptionFixture::SetUp();
    // The store has its own vault, so its secrets never mix with the recording keys in vault that
    // the journal checks look up. Created here because the folder comes from the base fixture.
    store = std::make_unique<storage::EncryptedMeetingStore>(store_vault, temp.path() / "store");
    lock.config.server_url = backend.base_url();
    // The same account that record writes into the journal; a run whose configured account differs
    // at saving time is refused.
    lock.config.cache_owner_id = AccountStore::kSeededId;
  }

  // Builds a finished recording: create the journal, feed both channels block by block, stop,
  // seal, then take the capture. The channels may differ in length, and two zero lengths give a
  // sealed journal without samples.
  Recording record(const std::string& meeting_id, std::size_t mic_samples, std::size_t loopback_samples) {
    Recording out;
    out.journal = manager->create_session(audio::NewRecording{core::uuid7(), meeting_id, AccountStore::kSeededId,
                                                              backend.base_url(), kStartedAt, "null", true, 7200.0});
    audio::NullCapturer capturer;
    // The journal's buffers must be in place before start, so that the injected samples go to the
    // journal's writers.
    capturer.replace_buffers(out.journal->mic(), out.journal->loopback());
    capturer.start();
    const auto mic = tone(mic_samples, 0.05, 0.5);
    const auto loopback = tone(loopback_samples, 0.09, 0.4);
    // Blocks as a device delivers them, each once the writers have room.
    constexpr std::size_t kBlock = 1600;
    // Runs to the end of the longer channel. 160000 samples make 100 blocks; 4000 samples make two
    // blocks of 1600 and a last one of 800.
    for (std::size_t at = 0; at < std::max(mic.size(), loopback.size()); at += kBlock) {
      // Both queues need room for a full block, even when one channel has already ended. The loop
      // feeds far faster than a device would, so it yields until the writers have caught up. The
      // dereference requires that both buffers report a queue size.
      while (*out.journal->mic()->remaining_queue_samples() < std::int64_t{kBlock} ||
             *out.journal->loopback()->remaining_queue_samples() < std::int64_t{kBlock}) {
        std::this_thread::yield();
      }
      // The shorter channel simply stops at its own end and is not padded with silence; the
      // recovery test depends on channels of unequal length.
      if (at < mic.size()) {
        capturer.inject_mic(std::span<const float>(mic).subspan(at, std::min(kBlock, mic.size() - at)));
      }
      if (at < loopback.size()) {
        capturer.inject_loopback(std::span<const float>(loopback).subspan(at, std::min(kBlock, loopback.size() - at)));
      }
    }
    capturer.stop();
    // Sealed after the stop, when no more blocks can arrive, and before the capture is taken. The
    // capturer is a local, so what the pipeline needs later has to be in the capture by the time
    // this function returns.
    out.journal->seal();
    out.capture = audio::CapturedAudio::take_from(capturer);
    return out;
  }

  // True when the three files and the recording's key are all there. A state in between, such as
  // files without their key, fails the test here and also returns false.
  bool journal_on_disk(const Recording& recording) {
    const std::string& id = recording.journal->recording_id();
    const auto folder = manager->root() / id;
    const bool files = std::filesystem::exists(folder / "manifest.elmeta") &&
                       std::filesystem::exists(folder / "mic.elaudio") &&
                       std::filesystem::exists(folder / "loopback.elaudio");
    const bool key = vault.get_secret(std::string(audio::RECORDING_DEK_SECRET_PREFIX) + id).has_value();
    EXPECT_EQ(files, key) << "files and key go together";
    return files && key;
  }
  // Stricter than the opposite of journal_on_disk: the whole folder must be gone as well as the
  // key, so a single leftover file makes this false.
  bool journal_gone(const Recording& recording) {
    const std::string& id = recording.journal->recording_id();
    return !std::filesystem::exists(manager->root() / id) &&
           !vault.get_secret(std::string(audio::RECORDING_DEK_SECRET_PREFIX) + id).has_value();
  }

  transcription::CloudTranscriberOptions transcriber_options() {
    transcription::CloudTranscriberOptions built;
    built.sleep = &poll_sleeper;
    built.monotonic = &clock;
    // Measured on the fixture's clock. This limit ends the case whose transcript stays pending.
    built.poll_timeout = transcription::Seconds(30.0);
    return built;
  }
  notes::ServerNotesOptions notes_options() {
    notes::ServerNotesOptions built;
    built.sleep = &poll_sleeper;
    built.monotonic = &clock;
    built.poll_timeout = notes::Seconds(30.0);
    return built;
  }

  // One whole run as the worker drives it.
  struct Run {
    // Set when process_captured returns; otherwise failure holds the exception, so exactly one of
    // the two is filled.
    std::optional<core::Meeting> meeting;
    // Stored and not rethrown, so that a test can check store, journal and log after a failed run
    // and rethrow it when it wants the type.
    std::exception_ptr failure;
    std::string warning;
    std::vector<int> stages;
  };
  // Builds a new transcriber, generator and pipeline for the run, as no state should pass between
  // runs except through the backend, the store and the journal. Any exception ends up in the
  // result.
  Run process(api::ElvarinClient& api, const std::string& meeting_id, Recording& recording,
              const std::function<void(int)>& on_stage = nullptr) {
    transcription::CloudTranscriber transcriber(api, meeting_id, transcription::plaintext_transcript_reader(api),
                                                transcriber_options());
    notes::ServerNotesGenerator generator(api, meeting_id, notes::plaintext_notes_reader(api), notes_options());
    MeetingPipelineOptions options;
    // A fixed zone keeps titles made from the start time independent of the machine's own time
    // zone.
    options.zone = &zone;
    // The configuration goes in twice: as lock.config now, and through lock for a later look. A
    // difference between the two is what the account-switch case provokes.
    MeetingPipeline pipeline(*recording.capture, transcriber, generator, *store, lock.config, meeting_id, lock,
                             options);
    Run run;
    try {
      run.meeting = pipeline.process_captured(kStartedAt, std::nullopt, true, [&](int stage) {
        // Noted before the callback runs, so the stage is on record even if the callback changes
        // something that makes the run fail.
        run.stages.push_back(stage);
        if (on_stage) on_stage(stage);
      });
    } catch (...) {
      run.failure = std::current_exception();
    }
    // Read after a failure too: the cases that throw expect an empty warning.
    run.warning = pipeline.last_warning();
    // Checked on both paths, so a lock still held after an exception shows up here.
    EXPECT_EQ(lock.depth, 0);
    return run;
  }

  // A finished transcript with one segment per speaker, at 0 to 2 s and 2.5 to 4.5 s. The speaker
  // names and texts come back unchanged in the saved meeting.
  core::json::Value two_speaker_transcript() const {
    const auto segment = [](const char* speaker, double start, const char* text) {
      return core::json::Value{{"start", start}, {"end", start + 2.0}, {"text", text}, {"speaker", speaker}};
    };
    return core::json::Value{{"segments", core::json::Value::array({segment("You", 0.0, "Shall we start?"),
                                                                    segment("Remote", 2.5, "Yes, go ahead.")})},
                             {"language", "en"},
                             {"duration", 10.0},
                             {"speaker_count", 2},
                             {"status", "final"},
                             {"provider", "fake"},
                             {"pass", "batch"}};
  }

  // Declared before store, which uses it, so that the store is destroyed first.
  security::InMemoryVault store_vault;
  std::unique_ptr<storage::EncryptedMeetingStore> store;
  FakeAccountLock lock;
  core::FixedOffsetZone zone{std::chrono::hours(1)};
};

TEST_F(MeetingPipelineTest, ATwoChannelRecordingBecomesASavedMeetingAndItsJournalIsErased) {
  backend.state().content().set_transcript_result(two_speaker_transcript());
  auto api = client();
  const std::string id = new_meeting(api);
  Recording recording = record(id, kTenSeconds, kTenSeconds);
  // Establishes that files and key existed; without this the later check that they are gone would
  // prove nothing.
  ASSERT_TRUE(journal_on_disk(recording));

  const Run run = process(api, id, recording);

  ASSERT_FALSE(run.failure);
  const auto saved = store->get(id);
  ASSERT_TRUE(saved);
  // Compares the meeting read back from the store with the one returned by the run, so a field
  // lost on the way to disk would show.
  EXPECT_EQ(*saved, *run.meeting);
  std::vector<std::string> speakers;
  for (const auto& segment : saved->transcript.segments) speakers.push_back(segment.speaker);
  EXPECT_EQ(speakers, (std::vector<std::string>{"You", "Remote"}));
  EXPECT_EQ(saved->transcript.segments[1].text, "Yes, go ahead.");
  EXPECT_EQ(saved->transcript.language, "en");
  EXPECT_EQ(saved->transcript.duration, 10.0);
  ASSERT_TRUE(saved->notes);
  EXPECT_EQ(saved->notes->title, "Greetings");
  // The title falls back to the one in the notes, the second choice in resolve_title's order.
  EXPECT_EQ(saved->title, "Greetings");
  EXPECT_EQ(saved->notes_model, "fake-model");
  EXPECT_EQ(saved->notes_generated_at, "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(saved->transcript_provider, "fake");
  EXPECT_EQ(saved->source, "null");
  EXPECT_EQ(saved->notes_mode, "cloud");
  EXPECT_EQ(saved->started_at, kStartedAt);
  EXPECT_EQ(run.stages,
            (std::vector<int>{STAGE_TRANSCRIBING, STAGE_IDENTIFYING_SPEAKERS, STAGE_WRITING_NOTES, STAGE_SAVING}));
  EXPECT_EQ(run.warning, "");
  EXPECT_TRUE(journal_gone(recording));

  const auto decisions = records("recovery.decision");
  ASSERT_EQ(decisions.size(), 1u);
  // The trigger has this value in a successful run as well. What happened to the recording is told
  // by action, reason and proof.
  EXPECT_EQ(decisions[0]["trigger"], "processing_failure");
  EXPECT_EQ(decisions[0]["cache_hit"], true);
  EXPECT_EQ(decisions[0]["action"], "discard");
  EXPECT_EQ(decisions[0]["reason"], "final_confirmed");
  EXPECT_EQ(decisions[0]["proof"], true);
  const auto closes = records("cache.close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]["owner"], "meeting_cache");
  EXPECT_EQ(closes[0]["stage"], "save_end");
  // Null stands for a save that closed without a system error.
  EXPECT_TRUE(closes[0]["errno"].is_null());
}

// How a run that does not end in a proven, saved meeting must end.
struct BadRun {
  const char* name;
  // Zero on both channels selects the empty recording, for which the test also checks that no
  // request is sent.
  std::size_t mic, loopback;  // samples recorded on each channel
  // Scripts the backend for the meeting before the run.
  std::function<void(test_support::fake_backend::FakeBackend&, MeetingPollScript&, const std::string& id)> setup;
  // Whether a stage switches the configured account (at STAGE_SAVING).
  bool switch_account;
  // kNone means that the run returns normally, perhaps with a warning. kAny accepts whatever
  // exception comes, where the case does not fix its type.
  enum class Failure { kNone, kTranscription, kExpired, kAccountChanged, kAny } failure;
  // saved, notes_saved and journal_kept vary separately: failed notes give a saved meeting without
  // notes and an erased journal, while an empty recording gives a saved meeting and a kept
  // journal.
  bool saved;
  bool notes_saved;
  bool journal_kept;  // on disk with its key; otherwise erased
  bool cache_hit;
  // Compared, like cache_hit and reason, with the newest recovery.decision record. The cases fill
  // this struct by position, so new fields must not shift the existing ones.
  const char* action;
  const char* reason;
  std::string_view warning;
};

// Puts two pending reads before the ending, so that the ending reaches a running job. The expiry
// case, for example, becomes pending, pending, pending, expired.
void pending_then(MeetingPollScript& script, const std::string& id, std::vector<Step> ending) {
  // The reuse check and the job's first reads see a pending transcript.
  std::vector<Step> steps{MeetingPollScript::transcript_status("pending"),
                          MeetingPollScript::transcript_status("pending")};
  steps.insert(steps.end(), ending.begin(), ending.end());
  script.script(id, steps);
}

// The table covers one rule: a recording is erased when its transcript is confirmed final, or when
// the transcript has expired, and is kept in the other cases. Each case gets its own meeting,
// recording and client, but backend, store and log are shared, so the loop resets faults and
// account and compares counters with earlier readings.
TEST_F(MeetingPipelineTest, RunsThatCannotFinishKeepTheRecordingUnlessProvenOrExpired) {
  const core::json::Value failed{{"status", "failed"}, {"segments", core::json::Value::array()}};
  const std::vector<BadRun> cases = {
      {"transcription job fails", 4000, 4000,
       [&](auto&, MeetingPollScript& script, const std::string& id) {
         // The one step carries both the failed job status and a failed transcript without
         // segments, so the two answers agree.
         pending_then(script, id, {Step{core::json::Value{{"transcript_status", "failed"}}, failed, std::nullopt}});
       },
       false, BadRun::Failure::kTranscription, false, false, true, false, "retain", "attempt_failed", ""},
      {"transcript expires", 4000, 4000,
       [](auto&, MeetingPollScript& script, const std::string& id) {
         // The one case here that erases the recording although no meeting was saved; its reason
         // is "retention" and not a confirmed transcript.
         pending_then(
             script, id,
             {MeetingPollScript::transcript_status("pending"), MeetingPollScript::transcript_status("expired")});
       },
       false, BadRun::Failure::kExpired, false, false, false, false, "discard", "retention", ""},
      {"transcription never finishes", 4000, 4000,
       [](auto&, MeetingPollScript& script, const std::string& id) {
         script.script(id, {MeetingPollScript::transcript_status("pending")});
       },
       false, BadRun::Failure::kTranscription, false, false, true, false, "retain", "attempt_failed", ""},
      {"notes job fails", 4000, 4000,
       [](auto&, MeetingPollScript& script, const std::string& id) {
         // Only the notes fail. The transcript is final, so the run returns normally, saves the
         // meeting without notes, erases the journal and leaves a warning.
         script.script(id, {MeetingPollScript::notes_status("failed")});
       },
       false, BadRun::Failure::kNone, true, false, false, true, "discard", "final_confirmed", kNotesFailedWarning},
      {"upload dropped in the middle", kTenSeconds, kTenSeconds,
       [](test_support::fake_backend::FakeBackend& fake, auto&, const std::string&) {
         // Applies to each audio part and does not wear off, so retrying cannot get past it.
         fake.fail("PUT", "/v1/meetings/{id}/audio/{upload_id}/{index}", Fault::dropped_connection(), Times::kAlways);
       },
       false, BadRun::Failure::kAny, false, false, true, false, "retain", "attempt_failed", ""},
      {"account switched while processing", 4000, 4000, nullptr, true, BadRun::Failure::kAccountChanged, false, false,
       true, false, "retain", "attempt_failed", ""},
      {"empty recording", 0, 0, nullptr, false, BadRun::Failure::kNone, true, false, true, true, "retain",
       "final_pending", kFinalPendingWarning},
  };
  MeetingPollScript script(backend);
  for (const BadRun& c : cases) {
    SCOPED_TRACE(c.name);
    // The upload fault is set to last, so without this it would break the cases that follow.
    backend.clear_faults();
    // Undoes the account switch of an earlier case, which would otherwise make later runs fail at
    // saving.
    lock.config.cache_owner_id = AccountStore::kSeededId;
    auto api = client();
    const std::string id = new_meeting(api);
    if (c.setup) c.setup(backend, script, id);
    Recording recording = record(id, c.mic, c.loopback);
    // Taken after the meeting was created, so that request does not count. The empty recording
    // must leave this number unchanged.
    const std::size_t requests_before = backend.request_count();
    const std::size_t closes_before = records("cache.close").size();

    const Run run = process(api, id, recording, [&](int stage) {
      // Saving is the last stage, so transcript and notes are already finished. The change must
      // still stop the save and keep the recording.
      if (c.switch_account && stage == STAGE_SAVING)
        lock.config.cache_owner_id = "0190b5a8-7b1e-7c3d-9f00-00000000beef";
    });

    // Turns the stored exception back into a thrown one for the helpers that check type and text;
    // without a failure it returns quietly.
    const auto replay = [&] {
      if (run.failure) std::rethrow_exception(run.failure);
    };
    switch (c.failure) {
      case BadRun::Failure::kNone:
        EXPECT_FALSE(run.failure);
        break;
      case BadRun::Failure::kTranscription:
        EXPECT_TRUE(test_support::raised<transcription::CloudTranscriptionFailed>(replay));
        break;
      case BadRun::Failure::kExpired:
        EXPECT_EQ(transcription::raised_text<transcription::CloudTranscriptExpired>(replay),
                  transcription::kTranscriptExpired);
        break;
      case BadRun::Failure::kAccountChanged:
        EXPECT_EQ(transcription::raised_text<AccountChangedError>(replay), kAccountChangedMessage);
        break;
      case BadRun::Failure::kAny:
        EXPECT_TRUE(run.failure);
        break;
    }
    const auto saved = store->get(id);
    EXPECT_EQ(saved.has_value(), c.saved);
    // Reached only for a stored meeting, since notes_saved says nothing about a run that saved
    // none.
    if (saved) {
      EXPECT_EQ(saved->notes.has_value(), c.notes_saved);
    }
    if (c.journal_kept) {
      EXPECT_TRUE(journal_on_disk(recording));
    } else {
      EXPECT_TRUE(journal_gone(recording));
    }
    EXPECT_EQ(run.warning, c.warning);
    // One record per run, and a save is closed exactly when one was tried.
    const auto decisions = records("recovery.decision");
    // Must be an ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(decisions.empty());
    EXPECT_EQ(decisions.back()["cache_hit"], c.cache_hit);
    EXPECT_EQ(decisions.back()["action"], c.action);
    EXPECT_EQ(decisions.back()["reason"], c.reason);
    // The log grows over all cases, so the difference is what belongs to this run: one close if
    // the meeting was saved, none otherwise.
    EXPECT_EQ(records("cache.close").size() - closes_before, c.saved ? 1u : 0u);
    if (c.mic == 0 && c.loopback == 0) {
      EXPECT_EQ(backend.request_count(), requests_before);  // nothing uploaded, no notes job
      ASSERT_TRUE(saved);
      EXPECT_TRUE(saved->transcript.segments.empty());
      // With no segments and no notes, the title comes from the start time: 14:07 UTC is 15:07 in
      // the fixture's zone.
      EXPECT_EQ(saved->title, "Meeting Mar 05, 2026 at 15:07");
    }
  }
  // Seven cases, seven records: a run that logged twice would pass the check on the newest record
  // but fail here.
  EXPECT_EQ(records("recovery.decision").size(), cases.size());
  // Texts that name a meeting stay in exceptions.
  EXPECT_EQ(log_text().find("meeting 0"), std::string::npos);
  EXPECT_EQ(log_text().find("account changed"), std::string::npos);
}

// A recording kept by an earlier run, listed after a restart and retried
// through the pipeline, while the vault fails the recording key's next reads.
// Each touch of the deferred facade tries the opening again: the end time's
// buffer read, the stop, then each buffer the keep step visits.
TEST_F(MeetingPipelineTest, ARecoveryRetryErasesTheRecordingOnlyOnceItsTranscriptIsProven) {
  backend.state().content().set_transcript_result(two_speaker_transcript());
  // With 0 or 1 failures the journal opens at the stop at the latest, and the run succeeds. With 2
  // the stop fails too, and the key becomes readable again only while the recording is being kept,
  // which must still not erase it. Higher counts carry the failure on into the keep step.
  for (const int failing_reads : {0, 1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(failing_reads);
    auto api = client();
    const std::string id = new_meeting(api);
    std::string recording_id;
    {
      // The inner scope drops the first session before another manager opens the same folder, as a
      // restart would; just the id is carried over.
      const Recording recording = record(id, kTenSeconds, kTenSeconds / 2);
      recording_id = recording.journal->recording_id();
    }
    const std::string key_name = std::string(audio::RECORDING_DEK_SECRET_PREFIX) + recording_id;
    // A second vault that can be told to fail. It receives copies of two secrets, the general
    // recording key and this recording's own key.
    audio::ScriptedVault restarted_vault;
    for (const std::string& name : {std::string(audio::RECORDING_KEY_SECRET_NAME), key_name}) {
      restarted_vault.set_secret(name, vault.get_secret(name)->text());
    }
    audio::JournalManagerPorts ports;
    ports.fs = &fs;
    auto restarted = std::make_shared<audio::RecordingJournalManager>(temp.path() / "data", restarted_vault,
                                                                      audio::JournalManagerOptions{}, ports);
    std::optional<audio::RecoveryEntry> entry;
    // Picked by id because the rounds that fail leave their recordings in the same folder, so the
    // list may hold more than this one.
    for (const auto& listed : restarted->entries_for_account(AccountStore::kSeededId, backend.base_url())) {
      if (listed.recording_id == recording_id) entry = listed;
    }
    ASSERT_TRUE(entry);
    // Set after the listing, so that the counted failures are spent on the run and not on finding
    // the entry.
    restarted_vault.fail(audio::ScriptedVault::Op::kRead, key_name, failing_reads);
    Recording retry;
    // Nothing is opened yet at this point. The journal is recovered when the pipeline first
    // touches the audio, which is when the failing reads take effect.
    retry.capture = audio::CapturedAudio::from_recovered(std::make_shared<audio::DeferredRecoveredAudio>(
        std::make_shared<audio::DeferredRecoveredAudioCapturer>(restarted, *entry)));
    const std::size_t decisions_before = records("recovery.decision").size();

    const Run run = process(api, id, retry);

    const auto decisions = records("recovery.decision");
    ASSERT_EQ(decisions.size(), decisions_before + 1);
    // Asks the restarted vault. The fixture's vault still holds its own copy of the key and would
    // say nothing about the erasure.
    const auto keys_present = [&] { return restarted_vault.has(key_name); };
    if (failing_reads <= 1) {  // the stop opened the journal
      ASSERT_FALSE(run.failure);
      // With one failure the read for the end time is the one that fails, so no end time is
      // expected. With none, the 160000 microphone samples give 10 s and the 5 s loopback channel
      // does not matter.
      if (failing_reads == 0) {
        EXPECT_EQ(run.meeting->ended_at, "2026-03-05T14:07:10+00:00");  // start plus the longer channel
      }
      EXPECT_TRUE(store->get(id));
      EXPECT_FALSE(std::filesystem::exists(manager->root() / recording_id));
      EXPECT_FALSE(keys_present());
      EXPECT_EQ(decisions.back()["action"], "discard");
      EXPECT_EQ(decisions.back()["reason"], "final_confirmed");
      continue;
    }
    ASSERT_TRUE(run.failure);
    // The vault's own exception must reach the caller, which tells a key that cannot be read for
    // now from a failed transcription.
    EXPECT_TRUE(test_support::raised<security::KeyVaultUnavailable>([&] { std::rethrow_exception(run.failure); }));
    EXPECT_FALSE(store->get(id));
    EXPECT_TRUE(std::filesystem::exists(manager->root() / recording_id / "manifest.elmeta"));
    EXPECT_TRUE(std::filesystem::exists(manager->root() / recording_id / "mic.elaudio"));
    EXPECT_TRUE(keys_present());
    EXPECT_EQ(decisions.back()["action"], "retain");
    EXPECT_EQ(decisions.back()["reason"], "attempt_failed");
    // What was kept opens for the next retry, once the vault answers.
    restarted_vault.fail(audio::ScriptedVault::Op::kRead, key_name, 0);
    // The full 160000 samples are still there, so the failed attempt neither cut short nor damaged
    // the microphone channel.
    EXPECT_EQ(restarted->recover_session(recording_id, AccountStore::kSeededId, backend.base_url())->mic()->length(),
              std::int64_t{kTenSeconds});
  }
}

TEST(MeetingPipelineTextTest, TitlesAndRetryEndTimesFollowTheStartTime) {
  const core::FixedOffsetZone east(std::chrono::hours(1));
  struct Case {
    const char* started_at;
    const char* title;
  };
  // The zone is applied before the date is formatted: 23:30 UTC on 31 December becomes 00:30 on 1
  // January of the next year. A text that is not a time gives a fixed title instead of an error.
  for (const Case& c : {Case{"2026-03-05T14:07:00Z", "Meeting Mar 05, 2026 at 15:07"},
                        Case{"2026-12-31T23:30:00+00:00", "Meeting Jan 01, 2027 at 00:30"},
                        Case{"2026-03-05T14:07:00", "Meeting Mar 05, 2026 at 14:07"},  // no offset: as written
                        Case{"yesterday", "Untitled meeting"}}) {
    SCOPED_TRACE(c.started_at);
    EXPECT_EQ(fallback_title(c.started_at, east), c.title);
  }
  // The order is given title, notes title, start time. Each is trimmed first, and a blank one
  // counts as missing, so " " falls through to the notes and "" to the start time.
  EXPECT_EQ(resolve_title(std::string("  Standup \n"), std::string("Notes title"), kStartedAt, east), "Standup");
  EXPECT_EQ(resolve_title(std::string(" "), std::string(" Notes title "), kStartedAt, east), "Notes title");
  EXPECT_EQ(resolve_title(std::nullopt, std::string(""), kStartedAt, east), "Meeting Mar 05, 2026 at 15:07");

  using S = std::chrono::duration<double>;
  // The offset of the input is kept, with Z written as +00:00.
  EXPECT_EQ(shifted_time("2026-03-05T14:07:00Z", S(10.0)), "2026-03-05T14:07:10+00:00");
  // 59.5 s + 0.75 s carries into the next day as 0.25 s. A fraction is written with six digits,
  // and whole seconds, as above, with none.
  EXPECT_EQ(shifted_time("2026-03-05T23:59:59.5-05:00", S(0.75)), "2026-03-06T00:00:00.250000-05:00");
  // A length of zero gives no end time rather than one equal to the start; a start that cannot be
  // parsed gives none either.
  EXPECT_EQ(shifted_time("2026-03-05T14:07:00Z", S(0.0)), std::nullopt);
  EXPECT_EQ(shifted_time("not a time", S(5.0)), std::nullopt);

  core::Transcript transcript;
  transcript.segments = {core::Segment("You", 0, 1, "Hi."), core::Segment("Remote", 1, 2, "Hello.")};
  // Lines are joined by line breaks with none after the last, and the segment times are left out.
  EXPECT_EQ(transcript_to_text(transcript), "You: Hi.\nRemote: Hello.");
}

}  // namespace
}  // namespace elvarin::pipeline
