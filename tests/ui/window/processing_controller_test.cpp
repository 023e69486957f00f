// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/processing/processing_controller.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <condition_variable>

#include "audio/capture/journal_ports.h"
#include "audio/journal/recovered_audio_capturer.h"
#include "ui/record/record_page.h"
#include "ui/window/processing_fixture.h"
#include "ui_kit/ui_test_app.h"
#include "ui_kit/widgets/processing_steps.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;
using test_support::fake_backend::Fault;
using test_support::fake_backend::MeetingPollScript;
using test_support::fake_backend::Times;

// A window with one real record page; every call it receives is recorded.
class FakeProcessingHost final : public TestProcessingHost {
 public:
  std::optional<window_logic::AccountBinding> snapshot_account_binding() override { return binding; }
  bool worker_binding_is_current(std::string_view account_id, std::string_view service_url) override {
    return binding && binding->account_id == account_id && binding->service_url == service_url;
  }
  std::recursive_mutex* account_data_lock() override { return &lock->mutex; }
  pipeline::AccountDataLock* pipeline_account_lock() override { return lock; }
  bool content_blocked() override { return false; }
  std::optional<std::string> current_meeting_id() override { return meeting_id; }
  std::optional<std::string> started_at() override { return std::string("2026-03-05T14:07:00Z"); }
  bool recording() override { return is_recording; }
  std::shared_ptr<audio::CaptureJournal> active_recording_journal() override { return active_journal; }
  void drop_active_recording_journal() override { active_journal.reset(); }
  void set_capture_stop_outcome(std::optional<std::string> value) override { outcome = std::move(value); }
  void set_status(const QString& text) override { status = text.toStdString(); }
  core::AppConfig configuration() override {
    std::lock_guard held(lock->mutex);
    return lock->config;
  }
  std::shared_ptr<storage::MeetingStore> store() override { return meeting_store; }
  std::shared_ptr<api::ElvarinClient> pipeline_client() override { return make_client ? make_client() : nullptr; }
  RecordPage* record_page() override { return &page; }
  void set_active_meeting_ids(const std::set<std::string>& ids) override { active_ids = ids; }
  void open_meeting(const core::Meeting& meeting) override { opened.push_back(meeting.id); }
  void show_toast(const std::string& text, int milliseconds) override { toasts.emplace_back(text, milliseconds); }
  RecoveryLedger* recovery_ledger() override { return &ledger; }
  void offer_recovery(const std::string& recording_id, std::string_view reason) override {
    offers.emplace_back(recording_id, std::string(reason));
  }
  bool retry_recording(const std::string& recording_id) override { return retry && retry(recording_id); }
  bool discard_recording(const std::string& recording_id) override { return discard && discard(recording_id); }

  std::optional<window_logic::AccountBinding> binding;
  std::optional<std::string> meeting_id;
  bool is_recording = false;
  std::shared_ptr<audio::CaptureJournal> active_journal;
  std::optional<std::string> outcome;
  std::string status;
  TestAccountLock* lock = nullptr;
  std::shared_ptr<storage::MeetingStore> meeting_store;
  std::function<std::shared_ptr<api::ElvarinClient>()> make_client;
  RecordPage page;
  std::set<std::string> active_ids;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, int>> toasts;
  RecoveryLedger ledger;
  std::vector<std::pair<std::string, std::string>> offers;
  std::function<bool(const std::string&)> retry;
  std::function<bool(const std::string&)> discard;
};

// A worker that ends only when the test opens its gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  bool fail = false;
  void release(bool failing = false) {
    std::lock_guard held(mutex);
    fail = failing;
    open = true;
    opened.notify_all();
  }
};

class GatedWorker final : public PipelineWorker {
 public:
  GatedWorker(PipelineWorkerArgs args, std::shared_ptr<Gate> gate)
      : PipelineWorker(std::move(args)), gate_(std::move(gate)) {}

 protected:
  std::pair<core::Meeting, std::string> execute() override {
    std::unique_lock held(gate_->mutex);
    gate_->opened.wait(held, [&] { return gate_->open; });
    if (gate_->fail) throw core::RuntimeError("Network unreachable.");
    core::Meeting meeting;
    meeting.id = meeting_id();
    meeting.title = "Gated";
    return {meeting, ""};
  }

 private:
  std::shared_ptr<Gate> gate_;
};

class ProcessingControllerTest : public ProcessingFixture {
 protected:
  void SetUp() override {
    ui_app();
    ProcessingFixture::SetUp();
    host = std::make_unique<FakeProcessingHost>();
    host->lock = &lock;
    host->meeting_store = store;
    host->binding = window_logic::AccountBinding{std::string(AccountStore::kSeededId), backend.base_url()};
    host->make_client = [this] { return shared_client(); };
    controller = std::make_unique<ProcessingController>(*host, options());
  }
  void TearDown() override {
    for (auto& [id, gate] : gates) gate->release();
    controller.reset();
    host.reset();
    ProcessingFixture::TearDown();
  }

  ProcessingOptions options() {
    ProcessingOptions built;
    built.seams = seams();
    built.single_shot = [this](int ms, std::function<void()> slot) { timers.emplace_back(ms, std::move(slot)); };
    return built;
  }

  // Gated workers for the meeting ids in `gates`; real ones otherwise.
  void use_gated_workers() {
    controller.reset();
    ProcessingOptions built = options();
    built.make_worker = [this](PipelineWorkerArgs args) -> PipelineWorker* {
      auto gate = std::make_shared<Gate>();
      gates[*args.meeting_id] = gate;
      return new GatedWorker(std::move(args), gate);
    };
    controller = std::make_unique<ProcessingController>(*host, std::move(built));
  }

  // Runs every delayed step that is due, in order, including those they add.
  std::vector<int> fire_timers() {
    std::vector<int> delays;
    for (int round = 0; round < 20 && !timers.empty(); ++round) {
      auto due = std::move(timers);
      timers.clear();
      for (auto& [ms, slot] : due) {
        delays.push_back(ms);
        slot();
      }
    }
    return delays;
  }

  bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) QTest::qWait(5);
    return done();
  }
  bool wait_settled() {
    return wait_until([&] { return !controller->processing() && controller->discarded_entries().empty(); });
  }

  // The recording the window would hand over at Stop.
  StoppedRecording stop(const std::string& meeting_id, std::size_t mic = kFourSeconds,
                        std::size_t loopback = kFourSeconds) {
    StoppedRecording recording = record(meeting_id, mic, loopback);
    host->meeting_id = meeting_id;
    host->active_journal = recording.port;
    return recording;
  }

  std::unique_ptr<FakeProcessingHost> host;
  std::unique_ptr<ProcessingController> controller;
  std::vector<std::pair<int, std::function<void()>>> timers;
  std::map<std::string, std::shared_ptr<Gate>> gates;
};

TEST_F(ProcessingControllerTest, AFullRunDrivesTheStepsAndOpensTheStoredMeeting) {
  const std::string id = core::uuid7();
  StoppedRecording recording = stop(id);

  const ProcessingEntry* entry = controller->begin_processing(*recording.captured);

  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->steps_bound);
  EXPECT_EQ(host->outcome, "processing");
  EXPECT_EQ(host->active_ids, std::set<std::string>{id});
  EXPECT_FALSE(host->active_journal) << "the entry took the active journal";
  EXPECT_TRUE(host->page.steps()->isVisibleTo(&host->page));
  ASSERT_TRUE(wait_settled());
  EXPECT_EQ(host->outcome, "finished");
  EXPECT_TRUE(host->active_ids.empty());
  EXPECT_EQ(host->page.steps()->state_of(3), StepState::kDone);

  EXPECT_EQ(fire_timers(), std::vector<int>{kOpenDelayMs});
  EXPECT_EQ(host->opened, std::vector<std::string>{id});
  ASSERT_TRUE(store->get(id));
  EXPECT_EQ(host->toasts, (std::vector<std::pair<std::string, int>>{{std::string(kSavedToast), kDefaultToastMs}}));
  EXPECT_FALSE(host->page.steps()->isVisibleTo(&host->page));
  EXPECT_TRUE(wait_until([&] { return controller->newest_thread() == nullptr; }));
}

TEST_F(ProcessingControllerTest, AFailedTranscriptionShowsTheErrorCardAndRetryProcessesTheKeptRecording) {
  const std::string id = core::uuid7();
  MeetingPollScript script(backend);
  script.script(id, {MeetingPollScript::transcript_status("pending"), MeetingPollScript::transcript_status("failed")});
  StoppedRecording recording = stop(id);
  const std::string recording_id = recording.journal->recording_id();
  ASSERT_TRUE(controller->begin_processing(*recording.captured));
  ASSERT_TRUE(wait_settled());

  EXPECT_EQ(host->outcome, "recovery");
  EXPECT_EQ(host->status, kRecordingKeptStatus);
  EXPECT_EQ(host->page.error_label()->text().toStdString(),
            std::string(kGenericProcessingFailure) + std::string(kRecoverableSuffix));
  EXPECT_EQ(host->page.retry_recording_id(), recording_id);
  EXPECT_TRUE(host->page.error_card()->isVisibleTo(&host->page));
  EXPECT_EQ(host->page.steps()->state_of(0), StepState::kFailed);
  EXPECT_EQ(fire_timers(), std::vector<int>{kRecoveryOfferDelayMs});
  EXPECT_EQ(host->offers, (std::vector<std::pair<std::string, std::string>>{{recording_id, "processing_failure"}}));
  EXPECT_FALSE(host->ledger.deferred.contains(recording_id));

  controller->toggle_error_details();
  controller->toggle_error_details();
  EXPECT_EQ(host->page.error_details_btn()->text(), "Show Details");
  EXPECT_EQ(host->page.error_details_btn()->accessibleDescription(), "Collapsed");

  // Retry: the kept journal, reopened as a recovery retry once the first
  // worker let go of it.
  script.script(id, {});
  recording = {};
  ASSERT_TRUE(wait_until([&] { return controller->newest_thread() == nullptr; }));
  host->retry = [&](const std::string& rid) {
    std::optional<audio::RecoveryEntry> listed;
    for (const auto& e : manager->entries_for_account(std::string(AccountStore::kSeededId), backend.base_url())) {
      if (e.recording_id == rid) listed = e;
    }
    if (!listed) return false;
    auto captured = audio::CapturedAudio::from_recovered(std::make_shared<audio::DeferredRecoveredAudio>(
        std::make_shared<audio::DeferredRecoveredAudioCapturer>(manager, *listed)));
    host->meeting_id = listed->meeting_id;
    return controller->begin_processing(std::move(captured)) != nullptr;
  };
  controller->retry_failed_recording();
  EXPECT_FALSE(host->page.error_card()->isVisibleTo(&host->page));
  ASSERT_TRUE(wait_settled());
  fire_timers();
  EXPECT_EQ(host->opened, std::vector<std::string>{id});
  EXPECT_TRUE(store->get(id));
  EXPECT_FALSE(std::filesystem::exists(manager->root() / recording_id));
}

TEST_F(ProcessingControllerTest, DiscardFromTheErrorCardErasesTheKeptRecording) {
  const std::string id = core::uuid7();
  backend.fail("PUT", "/v1/meetings/{id}/audio/{upload_id}/{index}", Fault::dropped_connection(), Times::kAlways);
  StoppedRecording recording = stop(id);
  const std::string recording_id = recording.journal->recording_id();
  ASSERT_TRUE(controller->begin_processing(*recording.captured));
  ASSERT_TRUE(wait_settled());
  EXPECT_EQ(host->page.error_label()->text().toStdString(),
            std::string(kConnectionFailure) + std::string(kRecoverableSuffix));
  ASSERT_EQ(host->page.retry_recording_id(), recording_id);

  recording = {};
  ASSERT_TRUE(wait_until([&] { return controller->newest_thread() == nullptr; }));
  host->discard = [&](const std::string& rid) {
    manager->discard(rid);
    return true;
  };
  controller->discard_error_card_recording();

  EXPECT_FALSE(std::filesystem::exists(manager->root() / recording_id));
  EXPECT_FALSE(host->page.error_card()->isVisibleTo(&host->page));
  EXPECT_FALSE(host->page.retry_recording_id());
  EXPECT_FALSE(host->outcome);
}

TEST_F(ProcessingControllerTest, ABillingRefusalShowsItsSentenceWithoutRetryOrOffer) {
  const std::string id = core::uuid7();
  backend.fail("POST", "/v1/meetings/{id}/transcribe",
               Fault::respond({402,
                               {{"Content-Type", "application/problem+json"}},
                               R"({"code":"quota_exceeded","title":"Out of minutes","status":402,)"
                               R"("reason":"transcription_allowance"})"}),
               Times::kAlways);
  StoppedRecording recording = stop(id);
  ASSERT_TRUE(controller->begin_processing(*recording.captured));
  ASSERT_TRUE(wait_settled());

  EXPECT_EQ(host->page.error_label()->text(),
            "You've used this month's transcription minutes. Your recording is saved on this computer.");
  EXPECT_FALSE(host->page.retry_recording_id());
  EXPECT_EQ(host->outcome, "recovery");
  EXPECT_TRUE(fire_timers().empty()) << "no recovery offer";
  EXPECT_TRUE(host->ledger.deferred.contains(recording.journal->recording_id()));
}

TEST_F(ProcessingControllerTest, ASignOutWhileProcessingParksTheEntryAndRetiresItsResult) {
  use_gated_workers();
  const std::string id = core::uuid7();
  StoppedRecording recording = stop(id);
  ASSERT_TRUE(controller->begin_processing(*recording.captured));

  host->binding.reset();
  controller->discard_processing_result();

  EXPECT_FALSE(controller->processing());
  EXPECT_TRUE(controller->discarded_entries().contains(id));
  EXPECT_FALSE(controller->discarded_entries().at(id).steps_bound);
  EXPECT_FALSE(host->page.steps()->isVisibleTo(&host->page));
  gates.at(id)->release();
  ASSERT_TRUE(wait_settled());
  fire_timers();
  EXPECT_TRUE(host->opened.empty());
  EXPECT_TRUE(host->toasts.empty());
  EXPECT_EQ(host->outcome, "processing") << "a retired result leaves the outcome alone";
}

TEST_F(ProcessingControllerTest, TwoRecordingsInFlightSettleInEitherOrderOnTheirOwnEntries) {
  for (const bool older_first : {true, false}) {
    SCOPED_TRACE(older_first ? "older first" : "newer first");
    use_gated_workers();
    host->opened.clear();
    host->toasts.clear();
    timers.clear();
    const std::string older = core::uuid7();
    const std::string newer = core::uuid7();
    StoppedRecording first = stop(older);
    ASSERT_TRUE(controller->begin_processing(*first.captured));
    StoppedRecording second = stop(newer);
    ASSERT_TRUE(controller->begin_processing(*second.captured));
    EXPECT_FALSE(controller->entries().at(older).steps_bound);
    EXPECT_TRUE(controller->entries().at(newer).steps_bound);
    EXPECT_EQ(host->active_ids, (std::set<std::string>{older, newer}));

    const std::string& early = older_first ? older : newer;
    const std::string& late = older_first ? newer : older;
    gates.at(early)->release();
    ASSERT_TRUE(wait_until([&] { return !controller->entries().contains(early); }));
    EXPECT_TRUE(controller->entries().contains(late)) << "one result never retires the other entry";
    fire_timers();
    gates.at(late)->release();
    ASSERT_TRUE(wait_settled());
    fire_timers();

    // Only the meeting still current opens; the older one's success opens
    // nothing once another meeting is current.
    EXPECT_EQ(host->opened, std::vector<std::string>{newer});
    EXPECT_EQ(host->toasts.size(), 1u);
    EXPECT_FALSE(host->page.steps()->isVisibleTo(&host->page));
  }
}

TEST_F(ProcessingControllerTest, AnOlderFailureWhileIdleStillShowsTheCardAndWhileRecordingOnlyAToast) {
  for (const bool recording_now : {false, true}) {
    SCOPED_TRACE(recording_now ? "recording another meeting" : "idle");
    use_gated_workers();
    host->toasts.clear();
    host->page.scrub_error_card();
    const std::string id = core::uuid7();
    StoppedRecording recording = stop(id);
    ASSERT_TRUE(controller->begin_processing(*recording.captured));
    host->is_recording = recording_now;
    gates.at(id)->release(/*failing=*/true);
    ASSERT_TRUE(wait_settled());
    EXPECT_EQ(host->page.error_card()->isVisibleTo(&host->page), !recording_now);
    if (recording_now) {
      EXPECT_EQ(host->toasts,
                (std::vector<std::pair<std::string, int>>{{std::string(kNotSurfacedToast), kWarningToastMs}}));
    } else {
      EXPECT_EQ(host->page.error_label()->text().toStdString(),
                std::string(kConnectionFailure) + std::string(kRecoverableSuffix));
    }
    host->is_recording = false;
  }
}

TEST_F(ProcessingControllerTest, StartsThatCannotBeginKeepTheRecordingAndShowNoCard) {
  use_gated_workers();
  const std::string id = core::uuid7();
  StoppedRecording recording = stop(id);
  ASSERT_TRUE(controller->begin_processing(*recording.captured));

  // A second start for the same meeting is refused; the first keeps running.
  StoppedRecording again = stop(id);
  EXPECT_EQ(controller->begin_processing(*again.captured), nullptr);
  EXPECT_TRUE(controller->entries().contains(id));
  EXPECT_TRUE(journal_on_disk(again));

  // No binding: nothing starts.
  host->binding.reset();
  const std::string other = core::uuid7();
  StoppedRecording unbound = stop(other);
  EXPECT_EQ(controller->begin_processing(*unbound.captured), nullptr);
  EXPECT_FALSE(controller->entries().contains(other));
  EXPECT_FALSE(host->active_journal);
  EXPECT_TRUE(journal_on_disk(unbound));

  // A failure that names no in-flight meeting retires nothing.
  controller->on_processing_failed("x", "", std::string("not-a-meeting"));
  controller->on_processing_failed("x", "", std::nullopt);
  EXPECT_TRUE(controller->entries().contains(id));
}

TEST_F(ProcessingControllerTest, AWorkerThatCannotBeBuiltFailsWithTheStartSentence) {
  controller.reset();
  ProcessingOptions built = options();
  built.make_worker = [](PipelineWorkerArgs) -> PipelineWorker* { throw core::RuntimeError("no thread"); };
  controller = std::make_unique<ProcessingController>(*host, std::move(built));
  const std::string id = core::uuid7();
  StoppedRecording recording = stop(id);

  EXPECT_EQ(controller->begin_processing(*recording.captured), nullptr);

  EXPECT_FALSE(controller->processing());
  EXPECT_EQ(host->page.error_label()->text().toStdString(),
            std::string(kStartFailedMessage) + std::string(kRecoverableSuffix));
  EXPECT_EQ(host->page.error_details()->text(), "RuntimeError: no thread");
  EXPECT_EQ(controller->newest_thread(), nullptr);
}

}  // namespace
}  // namespace elvarin::ui
