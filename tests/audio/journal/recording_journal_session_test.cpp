// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/recording_journal_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "audio/journal/journal_errors.h"
#include "audio/journal/journal_manager_test_support.h"
#include "audio/journal/recovered_audio_capturer.h"
#include "core/error.h"
#include "support/raised.h"

namespace elvarin::audio {
namespace {

namespace fs = std::filesystem;
using core::json::Value;
using test_support::raised;

// Exercises a recording journal from start through append, seal, release, recovery and discard,
// checking what remains in the folder, the manifest and the key vault at each stage. Appended
// audio becomes records on background writers, so tests wait for a length, a storage error or a
// report before asserting. Seal and discard also do their work in the background under a time
// budget, so a caller can get FinalizationExpired while that work is still running. Tests with a
// fake monotonic clock rebuild the manager before starting a journal. Hooks on the fake file
// system fail an fsync, move the clock or stall a removal at a chosen step.
class JournalSessionTest : public ::testing::Test, public JournalManagerFixture {
 protected:
  // Polls because the length grows when a writer has stored a record, not when append returns.
  // False means the wait ran out, so callers wrap it in ASSERT_TRUE.
  static bool wait_for_length(EncryptedRecordingBuffer& channel, std::int64_t samples) {
    return eventually([&] { return channel.length() >= samples; });
  }
};

// A zero budget makes the wait expire at once, yet the journal must stay usable: still active,
// writers alive, key not yet stored as released work.
TEST_F(JournalSessionTest, ASealThatRunsOutOfTimeReleasesNothingAndALaterSealFinishes) {
  auto journal = start("rec-1");
  journal->mic()->append(Samples(1600, 0.5f));
  const auto expired = raised<FinalizationExpired>([&] { journal->seal(Seconds{0.0}); });
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->message(), kJournalFinalizationExpired);
  // Its background work stopped at its first deadline test.
  ASSERT_TRUE(eventually([&] { return !journal->finalization_in_flight(); }));
  // Checked after the background work has ended; earlier, it could still have changed the
  // manifest.
  EXPECT_EQ(manager_->read_manifest("rec-1")["state"], "active");
  EXPECT_TRUE(journal->has_live_writers());
  journal->mic()->append(Samples(1600, 0.5f));  // still recording
  journal->seal();
  const Value manifest = manager_->read_manifest("rec-1");
  EXPECT_EQ(manifest["state"], "sealed");
  // Both appends count, 1600 before the expired seal and 1600 after it, so the failed attempt
  // neither lost nor closed anything.
  EXPECT_EQ(manifest["lengths"]["mic"], 3200);
  EXPECT_TRUE(dek("rec-1"));
}

// An expired discard must be all or nothing: the recording stays readable with its key, and a
// second discard then removes both.
TEST_F(JournalSessionTest, ADiscardThatRunsOutOfTimeKeepsFilesAndKey) {
  auto journal = start("rec-1");
  EXPECT_TRUE(raised<FinalizationExpired>([&] { journal->discard(Seconds{0.0}); }));
  ASSERT_TRUE(eventually([&] { return !journal->finalization_in_flight(); }));
  EXPECT_FALSE(journal->discarded());
  EXPECT_TRUE(fs::exists(folder("rec-1") / "manifest.elmeta"));
  EXPECT_TRUE(dek("rec-1"));
  journal->discard();
  EXPECT_TRUE(journal->discarded());
  EXPECT_FALSE(fs::exists(folder("rec-1")));
  EXPECT_FALSE(dek("rec-1"));
}

TEST_F(JournalSessionTest, ADiscardOutOfTimeBeforeItsFirstRemovalLeavesNoErasureBehind) {
  fake_monotonic_ = true;
  make_manager();
  auto journal = start("rec-1");
  journal->seal();
  // The deadline passes as the erasure has marked itself, before anything
  // is removed.
  fs_.after_fsync = [&] {
    // The hook runs after every fsync but moves the clock only once the intent file exists. Ten
    // seconds then overshoots the five second budget, so the deadline falls between marking the
    // erasure and the first removal.
    if (fs::exists(folder("rec-1") / "erasure.intent")) monotonic_.advance(std::chrono::seconds(10));
  };
  EXPECT_TRUE(raised<FinalizationExpired>([&] { journal->discard(Seconds{5.0}); }));
  // Cleared so that later fsyncs run without the hook.
  fs_.after_fsync = nullptr;
  // The intent must be withdrawn along with the expired discard; left behind, it would mark an
  // intact recording as one whose erasure is to be finished.
  EXPECT_FALSE(fs::exists(folder("rec-1") / "erasure.intent"));
  EXPECT_TRUE(fs::exists(folder("rec-1") / "manifest.elmeta"));
  EXPECT_TRUE(dek("rec-1"));
  journal.reset();
  // Still a recording to offer, not an erasure to finish.
  EXPECT_EQ(manager_->entries_for_account("acct", "https://svc").size(), 1u);
  EXPECT_TRUE(dek("rec-1"));
}

TEST_F(JournalSessionTest, SealingTwiceOrAfterADiscardTouchesNothing) {
  auto journal = start("rec-1");
  journal->seal();
  const std::string sealed = bytes(folder("rec-1") / "manifest.elmeta");
  journal->seal();
  EXPECT_EQ(bytes(folder("rec-1") / "manifest.elmeta"), sealed);  // a fresh nonce would change every byte
  journal->discard();
  // After a discard, seal and tighten_expiration must return quietly and must not write a
  // manifest, which would bring the folder back.
  journal->seal();
  journal->tighten_expiration(0);
  EXPECT_FALSE(fs::exists(folder("rec-1")));
}

TEST_F(JournalSessionTest, ProgressIsWrittenAtOnceThenAtMostOncePerIntervalForBothChannels) {
  fake_monotonic_ = true;
  JournalManagerOptions options;
  options.sync_interval_seconds = Seconds{0.0};  // every record is flushed and reported
  make_manager(options);
  auto journal = start("rec-1");
  // Starting the journal may read the wall clock too; resetting here lets the count below stand
  // for reports alone.
  counted_wall_.reset();
  // Each report reads the wall clock once while holding the journal lock,
  // so taking that lock afterwards waits out the report's manifest write.
  long reports = 0;
  // The count is cumulative, so the nth call waits for the nth read. Waiting for one report before
  // the next append also keeps each append a record of its own.
  const auto append_and_wait_for_report = [&](EncryptedRecordingBuffer& channel, std::size_t samples) {
    channel.append(Samples(samples, 0.1f));  // one record: nothing else is queued
    ASSERT_TRUE(counted_wall_.wait_for_reads(++reports));
    (void)journal->recovery_entry();
  };
  append_and_wait_for_report(*journal->mic(), 1000);
  EXPECT_EQ(manager_->read_manifest("rec-1")["lengths"]["mic"], 1000);
  const std::string first = bytes(folder("rec-1") / "manifest.elmeta");
  // The fake clock has not moved, so these four reports fall inside the interval opened by the
  // first write and the manifest bytes must stay identical.
  for (int i = 0; i < 3; ++i) append_and_wait_for_report(*journal->loopback(), 1000);
  append_and_wait_for_report(*journal->mic(), 500);
  EXPECT_EQ(bytes(folder("rec-1") / "manifest.elmeta"), first);
  // The next write after the interval carries both channels' latest lengths.
  monotonic_.advance(std::chrono::seconds(5));
  append_and_wait_for_report(*journal->mic(), 500);
  // Mic is 1000 + 500 + 500 = 2000 and loopback 3 x 1000 = 3000. The loopback audio was held back
  // by the interval and is now carried by a mic report.
  EXPECT_EQ(manager_->read_manifest("rec-1")["lengths"], (Value{{"loopback", 3000}, {"mic", 2000}}));
  journal->seal();
}

TEST_F(JournalSessionTest, AFailedSealKeepsTheJournalActiveAndReportsTheCaptureCounters) {
  JournalManagerOptions options;
  options.sync_interval_seconds = Seconds{0.0};
  make_manager(options);
  auto journal = start("rec-1");
  // Set after start, so the fsyncs of starting the journal do not use up the single failure.
  fs_.failing_fsyncs = 1;
  journal->mic()->append(Samples(1600, 0.5f));
  // The failure happens on a background writer; waiting until the channel holds it means the seal
  // below meets an error already recorded.
  ASSERT_TRUE(eventually([&] { return journal->mic()->storage_error().has_value(); }));
  journal->note_capture_diagnostics({{"dropped_gap_samples", 12}});
  const auto error = raised<RecordingStorageError>([&] { journal->seal(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "The encrypted recording could not be durably finalized.");
  ASSERT_FALSE(error->failures().empty());
  EXPECT_EQ(error->failures().front().step, "fsync");
  EXPECT_EQ(error->failures().front().channel, "mic");
  // Storage failures come first and the capture counters last, as an entry of their own with the
  // counter written as name=value and no exception class.
  const StorageFailure& capture = error->failures().back();
  EXPECT_EQ(capture.step, "capture");
  EXPECT_EQ(capture.channel, "capture");
  EXPECT_EQ(capture.detail, "dropped_gap_samples=12");
  EXPECT_FALSE(capture.exc_class);
  EXPECT_EQ(manager_->read_manifest("rec-1")["state"], "active");
  // Recovery offers the durable prefix.
  journal.reset();
  auto recovered = manager_->recover_session("rec-1", "acct", "https://svc");
  // The one record was written before its fsync failed, so all 1600 samples can still be read
  // back.
  EXPECT_EQ(recovered->mic()->length(), 1600);
}

TEST_F(JournalSessionTest, AJournalReleasedWhileItsWritersGatherAudioAppendsNoEmptyRecord) {
  // Released at once, a writer is usually waiting for more audio to fill
  // its record; whatever it wrote recovers.
  for (int i = 0; i < 10; ++i) {
    const std::string id = "rec-" + std::to_string(i);
    auto journal = start(id);
    journal->mic()->append(Samples(1600, 0.5f));
    journal.reset();
    const auto size = fs::file_size(folder(id) / "mic.elaudio");
    // Two outcomes are allowed, depending on whether the writer had stored its record before the
    // release: an empty file, or exactly one whole record. Any other size would mean a partial or
    // an extra empty record.
    EXPECT_TRUE(size == 0 || size == record_size(1600)) << id << ": " << size << " bytes";
    std::shared_ptr<RecordingJournalSession> recovered;
    ASSERT_NO_THROW(recovered = manager_->recover_session(id, "acct", "https://svc")) << id;
    EXPECT_EQ(recovered->mic()->length(), size == 0 ? 0 : 1600) << id;
  }
}

// Two sessions share one recording. The discard started on one must survive the other being
// destroyed midway, even after its own caller has stopped waiting.
TEST_F(JournalSessionTest, ATimedDiscardOutlivedByItsPeersOwnerTouchesNothingFreed) {
  fake_monotonic_ = true;  // the caller's wait ends; the work's deadline never comes
  make_manager();
  auto peer = start("rec-1");
  peer->seal();
  auto journal = manager_->recover_session("rec-1", "acct", "https://svc");
  // The erasure stalls at its first removal until the peer has been dropped.
  std::promise<void> peer_dropped;
  std::shared_future<void> dropped = peer_dropped.get_future().share();
  std::atomic<bool> stalled{false};
  fs_.before_unlink = [&, dropped] {
    // The exchange lets the first removal alone stall; later ones pass straight through. The 60
    // second cap keeps a failing test from hanging for good.
    if (!stalled.exchange(true)) dropped.wait_for(std::chrono::seconds(60));
  };
  EXPECT_TRUE(raised<FinalizationExpired>([&] { journal->discard(Seconds{0.2}); }));
  // Without this wait the peer could be dropped before the erasure reached its removal, and the
  // overlap under test would not occur.
  ASSERT_TRUE(eventually([&] { return stalled.load(); }));
  peer.reset();
  // Released after the reset, so the erasure resumes when the peer is already gone.
  peer_dropped.set_value();
  ASSERT_TRUE(eventually([&] { return !journal->finalization_in_flight(); }));
  // The hook refers to locals of this test, so it is removed before they go out of scope, and
  // after the work that calls it has ended.
  fs_.before_unlink = nullptr;
  EXPECT_TRUE(journal->discarded());
  EXPECT_FALSE(fs::exists(folder("rec-1")));
  EXPECT_FALSE(dek("rec-1"));
}

TEST_F(JournalSessionTest, AReaderCancellationRefusesNewLeasesUntilReleased) {
  auto journal = start("rec-1");
  journal->seal();
  {
    // The guard blocks readers for the length of this scope. Refused leases already report a
    // discard although nothing has been erased, and the recording counts as busy.
    const auto cancellation = journal->reader_cancellation(Seconds{1.0});
    const auto refused = raised<RecordingCorruptError>([&] { (void)journal->read_lease(); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), "The encrypted recording was discarded.");
    EXPECT_TRUE(manager_->recording_is_busy("rec-1"));
  }
  { const auto lease = journal->read_lease(); }
  const DiscardToken token = journal->cancel_and_wait_for_readers();
  // The token from the cancellation is handed on, so the discard continues with readers already
  // shut out.
  journal->discard_with_token(token, Seconds{2.0});
  EXPECT_FALSE(fs::exists(folder("rec-1")));
}

// A record's associated data ties it to its place, so a record moved to another recording, account
// or channel does not authenticate.
TEST_F(JournalSessionTest, ARecordBindsRecordingMeetingAccountServiceAndChannel) {
  auto journal = start("rec-1");
  std::string expected;
  for (const char* part : {"elvarin-recording-record-v1", "rec-1", "meet-rec-1", "acct", "https://svc", "mic"}) {
    expected += part;
    // A zero byte ends each part, the last included, so neighbours cannot run together: "ab" + "c"
    // and "a" + "bc" give different bytes.
    expected += '\0';
  }
  EXPECT_EQ(journal->record_aad("mic"), expected);
  EXPECT_TRUE(raised<core::ValueError>([&] { (void)journal->record_aad("speaker"); }));
  const RecoveryEntry entry = journal->recovery_entry();
  EXPECT_EQ(entry.meeting_id, "meet-rec-1");
  EXPECT_EQ(entry.source_kind, "mic-only");
  EXPECT_TRUE(entry.participant_notification_confirmed);
  journal->discard();
}

TEST_F(JournalSessionTest, TheRecoveryFacadesLookLikeAStoppedCaptureThatCannotRecord) {
  record_sealed("rec-1");
  auto journal = manager_->recover_session("rec-1", "acct", "https://svc");
  RecoveredAudioCapturer recovered(journal);
  const RecoveryEntry entry = journal->recovery_entry();
  DeferredRecoveredAudioCapturer deferred(manager_, entry);
  static_assert(RecoveredAudioCapturer::is_recovery_retry && DeferredRecoveredAudioCapturer::is_recovery_retry);
  // A fatal assertion in here leaves the lambda, not the test, so the second facade is still
  // checked if the first one fails.
  const auto check = [](auto& facade) {
    const auto start_error = raised<core::RuntimeError>([&] { facade.start(); });
    ASSERT_TRUE(start_error);
    EXPECT_EQ(start_error->message(), "A recovered recording cannot capture new audio.");
    const auto restart_error = raised<core::RuntimeError>([&] { facade.restart(); });
    ASSERT_TRUE(restart_error);
    EXPECT_EQ(restart_error->message(), "A recovered recording cannot be resumed.");
    EXPECT_EQ(facade.levels(), (std::pair<float, float>{0.0f, 0.0f}));
    EXPECT_FALSE(facade.interruption_reason());
    EXPECT_EQ(facade.recording_id(), "rec-1");
    EXPECT_EQ(facade.source_kind(), "mic-only");
    EXPECT_TRUE(facade.is_recoverable());
  };
  check(recovered);
  // Built from an entry alone, the deferred facade must answer all these questions as the opened
  // one does.
  check(deferred);
  EXPECT_EQ(recovered.mic()->length(), 1600);
  recovered.stop();
}

TEST_F(JournalSessionTest, TheDeferredFacadeOpensOnFirstUseAndRetriesAFailedOpening) {
  {
    auto journal = start("rec-1");
    journal->mic()->append(Samples(1600, 0.5f));
    // Needed before the release: a writer dropped too early may leave an empty file, and the 1600
    // samples expected below would be missing.
    ASSERT_TRUE(wait_for_length(*journal->mic(), 1600));
    journal.reset();  // interrupted: the manifest stays "active"
  }
  const auto entries = manager_->entries_for_account("acct", "https://svc");
  ASSERT_EQ(entries.size(), 1u);
  DeferredRecoveredAudioCapturer deferred(manager_, entries.front());
  EXPECT_EQ(manager_->read_manifest("rec-1")["state"], "active");  // nothing opened yet

  // The scripted failure is used up by the first mic() call. The second succeeds, which shows that
  // a failed opening is not remembered.
  vault_.fail(ScriptedVault::Op::kRead, recording_key_secret_name("rec-1"));
  EXPECT_TRUE(raised<security::KeyVaultUnavailable>([&] { (void)deferred.mic(); }));
  EXPECT_EQ(deferred.mic()->length(), 1600);
  // Opening an interrupted recording also seals it, so the state moves from active to sealed on
  // first use.
  EXPECT_EQ(manager_->read_manifest("rec-1")["state"], "sealed");
  EXPECT_EQ(deferred.loopback()->length(), 0);
  deferred.stop();

  // Another account's entry reaches its first user as a mismatch.
  RecoveryEntry foreign = entries.front();
  foreign.account_id = "someone";
  DeferredRecoveredAudioCapturer mismatched(manager_, foreign);
  // Even stop() opens the recording, so the mismatch surfaces there and not in the constructor.
  EXPECT_TRUE(raised<RecordingAccountMismatch>([&] { mismatched.stop(); }));
}

// Times with an offset are converted to the zone: 23:30 at -01:00 is 00:30 UTC the next day, hence
// Jan 01. Seconds are dropped, a bare date reads as midnight, and text that is no real date, such
// as February 30, gives the fallback.
TEST(RecoveryStartedAtLabel, ReadsIsoTimesInTheGivenZone) {
  const core::FixedOffsetZone utc(std::chrono::seconds{0});
  const core::FixedOffsetZone plus_two(std::chrono::hours{2});
  const struct {
    const char* text;
    const core::TimeZone& zone;
    const char* label;
  } cases[] = {
      {"2026-03-05T14:07:00Z", utc, "Mar 05 at 14:07"},
      {"2026-03-05T14:07:59.123456+00:00", plus_two, "Mar 05 at 16:07"},
      {"2026-12-31T23:30:00-01:00", utc, "Jan 01 at 00:30"},
      {"2026-03-05T14:07:00", plus_two, "Mar 05 at 14:07"},  // no zone: as it reads
      {"2026-03-05", utc, "Mar 05 at 00:00"},
      {"2026-02-30T10:00:00Z", utc, "an earlier session"},
      {"yesterday", utc, "an earlier session"},
      {"", utc, "an earlier session"},
  };
  for (const auto& c : cases) EXPECT_EQ(recovery_started_at_label(c.text, c.zone), c.label) << c.text;
}

// 40000 samples at 16000 per second make 2.5 seconds; the shorter channel would give 1.0, and the
// sum 3.5.
TEST(RecoveryEntryTest, DurationIsTheLongerChannel) {
  RecoveryEntry entry;
  entry.mic_samples = 16000;
  entry.loopback_samples = 40000;
  EXPECT_EQ(entry.duration_seconds().count(), 2.5);
}

}  // namespace
}  // namespace elvarin::audio
