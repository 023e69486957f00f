// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/recording_recovery_controller.h"

#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/journal/journal_manager_test_support.h"
#include "audio/journal/recovered_audio_capturer.h"
#include "storage/cleanup_queue.h"
#include "storage/meeting_store.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

namespace fs = std::filesystem;
using audio::RecoveryEntry;

const window_logic::AccountBinding kAccountA{"acct", "https://svc"};
const window_logic::AccountBinding kAccountB{"other", "https://svc"};

// Meetings by id; a get() can be held until the test lets it go, so a
// listing can be caught while it runs.
class MapStore final : public storage::MeetingStore {
 public:
  std::map<std::string, core::Meeting, std::less<>> meetings;

  void hold_reads() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Waits (bounded) until a read is held, then lets every read go.
  bool release_after_held_read() {
    std::unique_lock lock(mutex_);
    const bool reached = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ > 0; });
    held_ = false;
    changed_.notify_all();
    return reached;
  }

  std::optional<core::Meeting> get(std::string_view id) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !held_; });
    --waiting_;
    const auto found = meetings.find(id);
    if (found == meetings.end()) return std::nullopt;
    return found->second;
  }
  void delete_meeting(std::string_view id) override {
    std::lock_guard lock(mutex_);
    if (const auto found = meetings.find(id); found != meetings.end()) meetings.erase(found);
  }
  bool holds(const std::string& id) {
    std::lock_guard lock(mutex_);
    return meetings.contains(id);
  }
  void save(const core::Meeting& meeting) override {
    std::lock_guard lock(mutex_);
    meetings[meeting.id] = meeting;
  }
  std::vector<core::Meeting> list() override { return {}; }
  void set_flagged(std::string_view, bool) override {}
  void set_folder(std::string_view, const std::optional<std::string>&) override {}
  void set_trashed(std::string_view, const std::optional<std::string>&) override {}
  std::vector<core::Folder> list_folders() override { return {}; }
  core::Folder create_folder(std::string_view) override { return {}; }
  void save_folder(const core::Folder&) override {}
  bool save_folder_if_newer(const core::Folder&, bool) override { return false; }
  void rename_folder(std::string_view, std::string_view) override {}
  void delete_folder(std::string_view) override {}

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

struct FakeHost final : RecordingRecoveryHost {
  std::optional<window_logic::AccountBinding> binding = kAccountA;
  bool shutting = false;
  bool vault_latched = false;
  bool writable = true;
  bool recording = false;
  bool boundary_busy = false;
  bool readers_join = true;
  std::vector<std::string> in_use;
  core::json::Value retention_days{nullptr};
  std::shared_ptr<MapStore> store = std::make_shared<MapStore>();
  std::uint64_t card = 1;

  std::vector<std::pair<std::string, std::string>> error_cards;
  std::vector<std::string> toasts;
  std::vector<RecoveryEntry> processed;
  std::vector<std::string> facade_ids;
  std::optional<bool> retry_available;
  // The card's one Retry target, as the record page holds it.
  std::optional<std::string> target;
  bool blocked = false;
  int recovery_statuses = 0;
  int discarded_shown = 0;
  int dismissed = 0;
  int syncs = 0;
  int history_refreshes = 0;

  std::optional<window_logic::AccountBinding> account_binding() override { return binding; }
  bool shutting_down() override { return shutting; }
  bool credential_vault_failure_latched() override { return vault_latched; }
  bool content_blocked() override { return blocked; }
  bool protection_gate_writable() override { return writable; }
  bool recording_active() override { return recording; }
  bool account_boundary_busy() override { return boundary_busy; }
  std::vector<std::string> recording_ids_in_use() override { return in_use; }
  core::json::Value transcript_retention_days() override { return retention_days; }
  bool stop_live_caption_readers(std::chrono::steady_clock::time_point) override { return readers_join; }
  std::shared_ptr<storage::MeetingStore> meeting_store() override { return store; }
  void begin_recovered_processing(const RecoveryEntry& entry,
                                  std::shared_ptr<audio::DeferredRecoveredAudioCapturer> facade) override {
    processed.push_back(entry);
    facade_ids.push_back(facade->recording_id());
  }
  void show_error_card(const std::string& message, const std::string& details,
                       const std::optional<std::string>& retry_recording_id) override {
    error_cards.emplace_back(message, details);
    target = retry_recording_id;
    ++card;
  }
  std::optional<std::string> retry_target() override { return target; }
  void retry_target_changed(const std::optional<std::string>& retry_recording_id) override {
    target = retry_recording_id;
  }
  std::uint64_t error_card_identity() override { return card; }
  void set_error_card_actions(bool available) override { retry_available = available; }
  void dismiss_error_card() override { ++dismissed; }
  void show_capture_recovery_status() override { ++recovery_statuses; }
  void show_recording_discarded() override { ++discarded_shown; }
  void show_toast(const std::string& text, int) override { toasts.push_back(text); }
  void refresh_history_recovery() override { ++history_refreshes; }
  void start_sync() override { ++syncs; }
};

// Answers the questions in order; each answer may act while "the box is open".
struct ScriptedPrompts final : RecoveryPrompts {
  std::vector<RecoveryOffer> offers;
  std::vector<DiscardConfirmation> confirmations;
  std::function<RecoveryOfferAnswer(const RecoveryOffer&)> on_offer = [](const RecoveryOffer&) {
    return RecoveryOfferAnswer::kKeep;
  };
  std::function<bool(const DiscardConfirmation&)> on_confirm = [](const DiscardConfirmation&) { return true; };

  RecoveryOfferAnswer offer(const RecoveryOffer& offer) override {
    offers.push_back(offer);
    return on_offer(offer);
  }
  bool confirm_discard(const DiscardConfirmation& confirmation) override {
    confirmations.push_back(confirmation);
    return on_confirm(confirmation);
  }
};

class RecoveryTest : public ::testing::Test, protected audio::JournalManagerFixture {
 protected:
  RecoveryTest() {
    (void)ui_app();
    RecordingRecoveryServices services;
    services.journals = manager_;
    services.data_folder = dir_.path();
    services.credential_store_name = "Secret Service";
    services.clock = &wall_;
    services.schedule = [this](std::chrono::milliseconds delay, std::function<void()> slot) {
      scheduled_.push_back({delay, std::move(slot)});
    };
    controller_ = std::make_unique<RecordingRecoveryController>(host_, prompts_, std::move(services));
  }
  ~RecoveryTest() override { controller_.reset(); }

  // Waits (bounded) until the controller's workers are done.
  void settle() {
    for (int round = 0; round < 12000 && controller_->work_in_flight() > 0; ++round) QTest::qWait(5);
    ASSERT_EQ(controller_->work_in_flight(), 0);
  }
  // Runs the slots scheduled so far and settles; the delays they asked for.
  std::vector<std::chrono::milliseconds> run_scheduled() {
    std::vector<std::chrono::milliseconds> delays;
    auto due = std::move(scheduled_);
    scheduled_.clear();
    for (auto& [delay, slot] : due) {
      delays.push_back(delay);
      slot();
      settle();
    }
    return delays;
  }
  void offer(std::string reason = "interrupted", std::optional<std::string> id = {}) {
    controller_->offer_recording_recovery(std::move(reason), std::move(id));
    settle();
  }
  std::vector<std::string> listed_ids() {
    controller_->refresh_recovery_entries();
    settle();
    std::vector<std::string> ids;
    for (const RecoveryEntry& entry : controller_->recovery_entries()) ids.push_back(entry.recording_id);
    return ids;
  }
  RecoveryEntry listed(const std::string& id) {
    controller_->refresh_recovery_entries();
    settle();
    for (const RecoveryEntry& entry : controller_->recovery_entries()) {
      if (entry.recording_id == id) return entry;
    }
    ADD_FAILURE() << "not listed: " << id;
    return {};
  }
  // A journal the program left behind without sealing it.
  void record_active(const std::string& id, const std::string& account = "acct") {
    auto journal = start(id, account);
    journal->mic()->append(audio::Samples(1600, 0.25f));
  }
  void prove(const std::string& id, bool proof = true) {
    RecoveryProofSource source;
    source.meeting_id = "meet-" + id;
    source.final_transcript_proof = [proof] { return proof; };
    source.account_id = kAccountA.account_id;
    source.service_url = kAccountA.service_url;
    controller_->remember_recovery_proof("meet-" + id, std::move(source));
  }
  void corrupt_manifest(const std::string& id) {
    std::fstream file(folder(id) / "manifest.elmeta", std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(30);
    const char byte = static_cast<char>(file.get());
    file.seekp(30);
    file.put(static_cast<char>(byte ^ 0x55));
  }

  FakeHost host_;
  ScriptedPrompts prompts_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled_;
  std::unique_ptr<RecordingRecoveryController> controller_;
};

// Reason given, whether a final transcript is proven, and the box shown.
struct OfferCase {
  const char* reason;
  bool proof;
  const char* title;
  const char* accept;
  const char* closing;
  friend void PrintTo(const OfferCase& c, std::ostream* out) {
    *out << c.reason << (c.proof ? "_with_proof" : "_without_proof");
  }
};

class OfferKindTest : public RecoveryTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferKindTest, EachReasonOffersItsBoxAndDiscardShowsOnlyWithProof) {
  const OfferCase& c = GetParam();
  record_sealed("rec-1");
  if (c.proof) prove("rec-1");
  offer(c.reason, "rec-1");
  ASSERT_EQ(prompts_.offers.size(), 1u);
  const RecoveryOffer& shown = prompts_.offers[0];
  EXPECT_EQ(shown.title, c.title);
  EXPECT_EQ(shown.accept, c.accept);
  EXPECT_EQ(shown.discard_offered, c.proof);
  EXPECT_EQ(shown.informative.rfind("Started Mar 0", 0), 0u) << shown.informative;
  EXPECT_NE(shown.informative.find(" · expires Jan "), std::string::npos) << shown.informative;
  EXPECT_TRUE(shown.informative.ends_with(std::string(". ") + c.closing)) << shown.informative;
  EXPECT_TRUE(controller_->prompted_ids().contains("rec-1"));
  EXPECT_FALSE(controller_->prompt_open());
}

INSTANTIATE_TEST_SUITE_P(Kinds, OfferKindTest,
                         ::testing::Values(OfferCase{"interrupted", false, "Recover Interrupted Transcription",
                                                     "Recover Now", "Recover it now or keep it for later."},
                                           OfferCase{"processing_failure", false, "Upload Failed", "Retry Now",
                                                     "Retry now or keep it for later."},
                                           OfferCase{"final_pending", false, "Final Transcript Pending", "Retry Now",
                                                     "Retry now or keep it for later."},
                                           // A cleanup without proof is only a pending final transcript.
                                           OfferCase{"cleanup_pending", false, "Final Transcript Pending", "Retry Now",
                                                     "Retry now or keep it for later."},
                                           OfferCase{"final_pending", true, "Audio Cleanup Pending", "Retry Cleanup",
                                                     "Retry cleanup now or keep it for later."},
                                           OfferCase{"interrupted", true, "Recover Interrupted Transcription",
                                                     "Recover Now", "Recover it now or keep it for later."}));

TEST_F(RecoveryTest, NewestIsOfferedFirstKeepForLaterOffersTheOlderAndNeitherReturnsThisRun) {
  record_sealed("older");
  wall_.advance(std::chrono::seconds(60));
  record_active("newer");
  record_sealed("theirs", 1600, "other");
  record_sealed("used");
  host_.in_use = {"used"};
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"newer", "older"}));

  offer();
  ASSERT_EQ(prompts_.offers.size(), 1u);
  EXPECT_EQ(controller_->deferred_ids(), (std::set<std::string>{"newer"}));
  EXPECT_EQ(run_scheduled(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(0)}));
  ASSERT_EQ(prompts_.offers.size(), 2u);
  EXPECT_EQ(controller_->deferred_ids(), (std::set<std::string>{"newer", "older"}));
  (void)run_scheduled();
  offer();
  EXPECT_EQ(prompts_.offers.size(), 2u);
  // Kept, not erased: both are still listed, and the other account's is untouched.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"newer", "older"}));
  EXPECT_TRUE(fs::exists(folder("theirs")));

  // A retained retry comes back once its marks are forgotten.
  controller_->forget_recovery_marks("older");
  offer();
  ASSERT_EQ(prompts_.offers.size(), 3u);
  (void)run_scheduled();

  // A new run (a new controller) offers them again.
  prompts_.offers.clear();
  RecordingRecoveryServices services;
  services.journals = manager_;
  services.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
  RecordingRecoveryController next(host_, prompts_, std::move(services));
  next.offer_recording_recovery();
  for (int round = 0; round < 12000 && next.work_in_flight() > 0; ++round) QTest::qWait(5);
  ASSERT_EQ(prompts_.offers.size(), 1u);
}

TEST_F(RecoveryTest, NoOfferWhileAnythingBlocksIt) {
  record_sealed("rec-1");
  const std::vector<std::function<void(FakeHost&)>> blocks = {
      [](FakeHost& host) { host.writable = false; }, [](FakeHost& host) { host.vault_latched = true; },
      [](FakeHost& host) { host.shutting = true; },  [](FakeHost& host) { host.recording = true; },
      [](FakeHost& host) { host.binding.reset(); },
  };
  for (const auto& block : blocks) {
    FakeHost saved = host_;
    block(host_);
    offer();
    host_ = saved;
  }
  EXPECT_TRUE(prompts_.offers.empty());
  // None of these ends on its own unnoticed: nothing waits for them.
  EXPECT_TRUE(run_scheduled().empty());
  offer();
  EXPECT_EQ(prompts_.offers.size(), 1u);
}

// The start-up offer meets the first sync pass still running; when the pass
// releases nothing (the cache was readable all along), the offer must still
// come once the account work is over, not wait for the next recording.
TEST_F(RecoveryTest, AnOfferThatMetOtherAccountWorkWaitsForItToEnd) {
  record_sealed("rec-1");
  host_.boundary_busy = true;
  offer();
  EXPECT_TRUE(prompts_.offers.empty());
  EXPECT_EQ(run_scheduled(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)}));
  EXPECT_TRUE(prompts_.offers.empty());
  host_.boundary_busy = false;
  EXPECT_EQ(run_scheduled(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)}));
  ASSERT_EQ(prompts_.offers.size(), 1u);
  EXPECT_EQ(prompts_.offers[0].title, "Recover Interrupted Transcription");
}

TEST_F(RecoveryTest, WorkThatNeverEndsStopsBeingWaitedFor) {
  record_sealed("rec-1");
  host_.boundary_busy = true;
  offer();
  int waits = 0;
  while (!run_scheduled().empty()) ASSERT_LT(++waits, 1000);
  EXPECT_EQ(waits, RecordingRecoveryController::kBusyOfferRetries);
  EXPECT_TRUE(prompts_.offers.empty());
}

TEST_F(RecoveryTest, AcceptingRetriesThroughADeferredFacadeAndDefersTheRecording) {
  record_active("rec-1");
  controller_->set_retry_recording_id("rec-1");
  prompts_.on_offer = [](const RecoveryOffer&) { return RecoveryOfferAnswer::kAccept; };
  offer();
  settle();
  ASSERT_EQ(host_.processed.size(), 1u);
  EXPECT_EQ(host_.processed[0].recording_id, "rec-1");
  EXPECT_EQ(host_.processed[0].meeting_id, "meet-rec-1");
  EXPECT_EQ(host_.facade_ids, (std::vector<std::string>{"rec-1"}));
  EXPECT_TRUE(controller_->deferred_ids().contains("rec-1"));
  EXPECT_FALSE(controller_->retry_recording_id().has_value());
  // Nothing was opened or erased on the way.
  EXPECT_TRUE(dek("rec-1"));
  EXPECT_EQ(manager_->read_manifest("rec-1")["state"], "active");
}

TEST_F(RecoveryTest, RecoveringWhileRecordingOnlyAsksToStopFirst) {
  record_sealed("rec-1");
  const RecoveryEntry entry = listed("rec-1");
  host_.recording = true;
  controller_->recover_recording(entry);
  controller_->discard_recording(entry);
  settle();
  EXPECT_EQ(host_.toasts, (std::vector<std::string>(2, std::string(kStopBeforeRecovering))));
  EXPECT_TRUE(host_.processed.empty());
  EXPECT_TRUE(prompts_.confirmations.empty());
  EXPECT_TRUE(controller_->deferred_ids().empty());
}

TEST_F(RecoveryTest, BusyReadersRetainTheRecordingAndOfferItAgainAfterASecond) {
  record_sealed("rec-1");
  host_.readers_join = false;
  controller_->recover_recording(listed("rec-1"), "processing_failure");
  settle();
  EXPECT_TRUE(host_.processed.empty());
  EXPECT_EQ(controller_->retry_recording_id(), "rec-1");
  EXPECT_EQ(host_.recovery_statuses, 1);
  EXPECT_EQ(host_.retry_available, true);
  host_.readers_join = true;
  EXPECT_EQ(run_scheduled(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)}));
  ASSERT_EQ(prompts_.offers.size(), 1u);
  EXPECT_EQ(prompts_.offers[0].title, "Upload Failed");
}

// Whether a final transcript is proven, the person's answer, and whether
// the local meeting has notes.
struct DiscardCase {
  bool proof;
  bool confirmed;
  bool notes;
  friend void PrintTo(const DiscardCase& c, std::ostream* out) {
    *out << (c.proof ? "proof" : "no_proof") << (c.confirmed ? "_confirmed" : "_cancelled")
         << (c.notes ? "_notes" : "");
  }
};

class DiscardTest : public RecoveryTest, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(DiscardTest, OnlyAConfirmedDiscardErasesAndAnEmptyMeetingGoesWithIt) {
  const DiscardCase& c = GetParam();
  record_sealed("rec-1");
  core::Meeting meeting;
  meeting.id = "meet-rec-1";
  if (c.notes) meeting.notes = core::Notes{};
  host_.store->save(meeting);
  storage::AbandonedMeetingQueue queue(dir_.path(), wall_);
  queue.enqueue("meet-rec-1", "acct", "https://svc", std::nullopt, 3600.0);
  if (c.proof) prove("rec-1");
  prompts_.on_confirm = [&](const DiscardConfirmation&) { return c.confirmed; };
  std::optional<bool> erased;
  controller_->discard_recording(listed("rec-1"), "interrupted", [&](bool done) { erased = done; });
  settle();

  ASSERT_EQ(prompts_.confirmations.size(), 1u);
  const DiscardConfirmation& asked = prompts_.confirmations[0];
  EXPECT_EQ(asked.title, "Discard Audio Securely?");
  EXPECT_EQ(asked.acknowledgement.empty(), c.proof);
  EXPECT_EQ(asked.text.find("Notes are saved on this device.") != std::string::npos, c.notes);
  EXPECT_EQ(asked.text.rfind(c.proof ? "A final transcript is confirmed" : "Elvarin has not confirmed", 0), 0u);
  EXPECT_EQ(asked.informative.rfind("Started Mar 0", 0), 0u) << asked.informative;
  EXPECT_TRUE(asked.informative.ends_with(". This cannot be undone.")) << asked.informative;
  ASSERT_EQ(erased, c.confirmed);
  EXPECT_EQ(fs::exists(folder("rec-1")), !c.confirmed);
  EXPECT_EQ(dek("rec-1"), !c.confirmed);
  EXPECT_EQ(host_.store->holds("meet-rec-1"), !c.confirmed || c.notes);
  EXPECT_EQ(queue.due("acct", "https://svc").size(), c.confirmed ? 1u : 0u);
  if (c.confirmed) {
    EXPECT_TRUE(listed_ids().empty());
    (void)run_scheduled();
    EXPECT_EQ(host_.syncs, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, DiscardTest,
                         ::testing::Values(DiscardCase{false, true, false}, DiscardCase{false, false, false},
                                           DiscardCase{true, true, true}, DiscardCase{true, false, true},
                                           DiscardCase{false, true, true}));

TEST_F(RecoveryTest, RetryCleanupAsksWithoutTheCheckBoxAndErases) {
  record_sealed("rec-1");
  prove("rec-1");
  prompts_.on_offer = [](const RecoveryOffer&) { return RecoveryOfferAnswer::kAccept; };
  offer("cleanup_pending", "rec-1");
  settle();
  ASSERT_EQ(prompts_.confirmations.size(), 1u);
  EXPECT_TRUE(prompts_.confirmations[0].acknowledgement.empty());
  EXPECT_FALSE(fs::exists(folder("rec-1")));
  EXPECT_TRUE(host_.processed.empty());
}

TEST_F(RecoveryTest, ACleanupDiscardWithoutProofIsOfferedAgainAsFinalPending) {
  record_sealed("rec-1");
  controller_->discard_recording(listed("rec-1"), "cleanup_pending");
  settle();
  EXPECT_TRUE(prompts_.confirmations.empty());
  ASSERT_EQ(prompts_.offers.size(), 1u);
  EXPECT_EQ(prompts_.offers[0].title, "Final Transcript Pending");
  EXPECT_TRUE(fs::exists(folder("rec-1")));
}

TEST_F(RecoveryTest, SigningOutWhileTheDiscardBoxIsOpenErasesNothing) {
  record_sealed("rec-1");
  prompts_.on_confirm = [&](const DiscardConfirmation&) {
    host_.binding.reset();
    return true;
  };
  std::optional<bool> erased;
  controller_->discard_recording(listed("rec-1"), "interrupted", [&](bool done) { erased = done; });
  settle();
  EXPECT_EQ(erased, false);
  EXPECT_TRUE(fs::exists(folder("rec-1")));
  EXPECT_TRUE(dek("rec-1"));
}

TEST_F(RecoveryTest, AnUnreadableJournalIsNeverOfferedAndAloneItAsksToSignOut) {
  record_sealed("broken");
  corrupt_manifest("broken");
  offer();
  EXPECT_TRUE(prompts_.offers.empty());
  ASSERT_EQ(host_.error_cards.size(), 1u);
  EXPECT_EQ(host_.error_cards[0].first, kAuthenticationFailed);
  EXPECT_EQ(host_.error_cards[0].second, "The audio manifest or Secret Service key failed validation.");

  record_sealed("good");
  offer();
  ASSERT_EQ(prompts_.offers.size(), 1u);
  EXPECT_EQ(host_.error_cards.size(), 1u);
}

TEST_F(RecoveryTest, ExpiredJournalsAreErasedByTheListingAndRetentionTightensAtThePurge) {
  record_sealed("week-old");
  wall_.advance(std::chrono::hours(24 * 5));
  record_sealed("three-day-old");
  wall_.advance(std::chrono::hours(24 * 3));
  record_sealed("fresh");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"fresh", "three-day-old"}));
  EXPECT_FALSE(fs::exists(folder("week-old")));
  const std::optional<double> expiry = controller_->recording_expiry(listed("fresh"));
  ASSERT_TRUE(expiry.has_value());
  EXPECT_DOUBLE_EQ(*expiry, manager_->wall_seconds() + 7 * 86400.0);

  host_.retention_days = core::json::Value(2);
  controller_->purge_recording_recovery();
  settle();
  EXPECT_EQ(controller_->work_in_flight(), 0);
  std::vector<std::string> ids;
  for (const RecoveryEntry& entry : controller_->recovery_entries()) ids.push_back(entry.recording_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fresh"}));
  EXPECT_FALSE(fs::exists(folder("three-day-old")));

  // Skipped while the vault failure is latched.
  host_.vault_latched = true;
  host_.retention_days = core::json::Value(1);
  wall_.advance(std::chrono::hours(36));
  controller_->purge_recording_recovery();
  EXPECT_EQ(controller_->work_in_flight(), 0);
  EXPECT_TRUE(fs::exists(folder("fresh")));
}

TEST_F(RecoveryTest, APurgeWhileTheOfferIsOpenLeavesNothingToRecover) {
  record_sealed("old");
  wall_.advance(std::chrono::hours(24 * 3));
  prompts_.on_offer = [&](const RecoveryOffer&) {
    host_.retention_days = core::json::Value(2);
    controller_->purge_recording_recovery();
    settle();
    return RecoveryOfferAnswer::kAccept;
  };
  offer();
  settle();
  ASSERT_EQ(prompts_.offers.size(), 1u);
  EXPECT_TRUE(host_.processed.empty());
  EXPECT_FALSE(fs::exists(folder("old")));
  EXPECT_TRUE(controller_->recovery_entries().empty());
}

TEST_F(RecoveryTest, AListingForAnAccountThatChangedMeanwhileIsDropped) {
  record_sealed("mine");
  record_sealed("theirs", 1600, "other");
  host_.store->hold_reads();
  controller_->offer_recording_recovery();
  host_.binding = kAccountB;
  ASSERT_TRUE(host_.store->release_after_held_read());
  settle();
  EXPECT_TRUE(prompts_.offers.empty());
  EXPECT_TRUE(controller_->recovery_entries().empty());

  // The next listing is the other account's, and offers work again.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"theirs"}));
  offer();
  ASSERT_EQ(prompts_.offers.size(), 1u);
}

TEST_F(RecoveryTest, AFailedDiscardKeepsTheRecordingAsTheErrorCardsRetryTarget) {
  record_sealed("rec-1");
  const RecoveryEntry entry = listed("rec-1");
  // The audio key cannot be deleted: the erasure fails after its files.
  vault_.fail(audio::ScriptedVault::Op::kDelete, audio::recording_key_secret_name("rec-1"), 10);
  std::optional<bool> erased;
  controller_->discard_recording(entry, "interrupted", [&](bool done) { erased = done; });
  settle();
  EXPECT_EQ(erased, false);
  ASSERT_EQ(host_.error_cards.size(), 1u);
  EXPECT_EQ(host_.error_cards[0].first, kDiscardFailed);
  EXPECT_EQ(controller_->retry_recording_id(), "rec-1");
}

TEST_F(RecoveryTest, TheErrorCardsDiscardDismissesTheCardOnlyAfterAnErasure) {
  record_sealed("rec-1");
  (void)listed("rec-1");
  controller_->set_retry_recording_id("rec-1");
  EXPECT_EQ(host_.retry_available, true);
  controller_->discard_error_card_recording();
  settle();
  EXPECT_EQ(host_.dismissed, 1);
  EXPECT_EQ(host_.discarded_shown, 1);
  EXPECT_FALSE(controller_->retry_recording_id().has_value());
  EXPECT_EQ(host_.retry_available, false);
}

}  // namespace
}  // namespace elvarin::ui
