// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/recording_journal_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "audio/journal/journal_errors.h"
#include "audio/journal/journal_manager_test_support.h"
#include "audio/journal/journal_test_support.h"
#include "audio/journal/recording_journal_session.h"
#include "support/power_cut_journal_file_system.h"
#include "support/raised.h"

namespace elvarin::audio {
namespace {

namespace fs = std::filesystem;
using core::json::Value;
using test_support::raised;

constexpr std::uint64_t kMiB = 1048576;

// What the journal keeps of 0.5.
float coded_half() {
  const float half = 0.5f;
  // Sends the sample through the journal's own codec, so the tests expect what a recording really
  // gives back and need no tolerance for its rounding.
  const PcmBytes pcm = encode_journal_samples({&half, 1});
  return decode_journal_samples(std::as_bytes(std::span(pcm)))[0];
}

// Each test gets its own temporary folder, vault, clock and manager, so ids such as rec-1 can be
// used again from test to test.
class JournalManagerTest : public ::testing::Test, public JournalManagerFixture {};

TEST_F(JournalManagerTest, CreationWritesFolderManifestAndKeyBeforeAnyAudio) {
  auto journal = start("rec-1");
  // Two keys exist after a start: one for this recording, which goes when it is erased, and one
  // under a fixed name that stays until a full purge.
  EXPECT_TRUE(dek("rec-1"));
  EXPECT_TRUE(vault_.has(std::string(RECORDING_KEY_SECRET_NAME)));
  EXPECT_EQ(fs::status(folder("rec-1")).permissions() & fs::perms::all, fs::perms::owner_all);
  const Value manifest = manager_->read_manifest("rec-1");
  EXPECT_EQ(manifest["state"], "active");
  EXPECT_EQ(manifest["created_epoch"].get<double>(), kStart);
  // 604800 seconds are seven days, the deadline used when no shorter retention was set.
  EXPECT_EQ(manifest["expires_epoch"].get<double>(), kStart + 604800);
  EXPECT_EQ(manifest["lengths"], (Value{{"loopback", 0}, {"mic", 0}}));
  EXPECT_TRUE(journal->has_live_writers());
  // A live writer is what makes a recording busy. Sealing ends the writers, and the manifest then
  // says so.
  EXPECT_TRUE(manager_->recording_is_busy("rec-1"));
  journal->seal();
  EXPECT_FALSE(manager_->recording_is_busy("rec-1"));
  EXPECT_EQ(manager_->read_manifest("rec-1")["state"], "sealed");
}

TEST_F(JournalManagerTest, APowerCutBeforeTheFirstRecordLeavesARecordingThatOpens) {
  test_support::PowerCutJournalFileSystem cut_fs;
  JournalManagerPorts ports;
  ports.fs = &cut_fs;
  ports.wall = &counted_wall_;
  JournalManagerOptions options;
  // These ports do not use the fixture's pretended terabyte of free space, so the floor is dropped
  // to keep the test from depending on how full the host's disk is.
  options.minimum_free_bytes = 0;
  auto recording = std::make_shared<RecordingJournalManager>(dir_.path(), vault_, options, ports);
  // The local manager is also named recording and hides the fixture's method, hence the explicit
  // this.
  auto journal = recording->create_session(this->recording("rec-1"));
  const fs::path after_cut = dir_.path() / "after-cut";
  // Taken before the seal, so the copy shows a recording that was still active. The seal
  // afterwards ends the original's writers and cannot change the copy.
  cut_fs.cut(dir_.path() / "recording-recovery", after_cut / "recording-recovery");
  journal->seal();

  JournalManagerPorts real_files;
  real_files.wall = &counted_wall_;
  // The new manager shares the vault, so the keys survive the cut and only the files are those of
  // the interrupted run.
  auto restarted = std::make_shared<RecordingJournalManager>(after_cut, vault_, options, real_files);
  const std::vector<RecoveryEntry> entries = restarted->entries_for_account("acct", "https://svc");
  EXPECT_EQ(restarted->last_scan_failures(), 0);
  ASSERT_EQ(entries.size(), 1u);
  std::shared_ptr<RecordingJournalSession> recovered;
  ASSERT_NO_THROW(recovered = restarted->recover_session("rec-1", "acct", "https://svc"));
  // Nothing was appended, so recovery has to accept channels without a single record as zero
  // samples long.
  EXPECT_EQ(recovered->mic()->length(), 0);
  EXPECT_EQ(recovered->loopback()->length(), 0);
}

TEST_F(JournalManagerTest, AStartNeedsTheFreeSpaceFloorPlusOneMebibyteAndLeavesNothingWhenRefused) {
  struct Case {
    std::optional<std::uint64_t> free;
    const char* refusal;  // none: the start proceeds
  };
  // The default floor is 64 MiB, so a start needs 65 MiB: exactly that much passes and one byte
  // less is refused.
  const Case cases[] = {{65 * kMiB, nullptr},
                        {65 * kMiB - 1, "The disk is too full to start a crash-safe recording."},
                        {std::nullopt, "Elvarin could not verify storage before recording."}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "rec-" + std::to_string(++n);
    // An empty figure has to switch on the failure as well, since an unset free_space alone would
    // make the file system report the real disk.
    fs_.free_space_fails = !c.free;
    fs_.free_space = c.free;
    if (!c.refusal) {
      start(id)->seal();
      EXPECT_TRUE(fs::exists(folder(id)));
      continue;
    }
    const auto error = raised<RecordingStorageError>([&] { start(id); });
    ASSERT_TRUE(error) << id;
    EXPECT_EQ(error->message(), c.refusal);
    // A refused start leaves neither a folder nor a key, so nothing blocks the id later and no
    // listing meets a half-made recording.
    EXPECT_FALSE(fs::exists(folder(id)));
    EXPECT_FALSE(dek(id));
  }
}

TEST_F(JournalManagerTest, CreationRefusesBadBindingsALinkedRootAndAnExistingId) {
  // Sealed, so the later refusal of this id comes from the recording on disk and not from a live
  // writer.
  start("taken")->seal();
  struct Case {
    NewRecording recording;
    std::string message;
  };
  NewRecording bad_meeting = recording("r1");
  bad_meeting.meeting_id = "no/slash";
  NewRecording no_account = recording("r2", "");
  NewRecording too_long = recording("r3");
  // Half a second over one day, the longest duration accepted.
  too_long.max_duration_seconds = 86400.5;
  const Case cases[] = {{recording("bad id"), "recording_id is not a safe identifier"},
                        {bad_meeting, "meeting_id is not a safe identifier"},
                        {no_account, "recording journals require an account and service binding"},
                        {too_long, "max_duration_seconds is invalid"},
                        {recording("taken"), "A secure recording with this id already exists."}};
  for (const Case& c : cases) {
    // The refusals do not share one exact type, so the base error is caught and the text tells
    // them apart.
    try {
      manager_->create_session(c.recording);
      ADD_FAILURE() << c.message;
    } catch (const core::Error& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
  // A root replaced by a link to a folder elsewhere is never written through.
  test_support::TempDir elsewhere;
  // The real root has to go first, because a link cannot be created at a path that exists.
  fs::remove_all(root());
  fs::create_directory_symlink(elsewhere.path(), root());
  const auto error = raised<RecordingJournalError>([&] { start("r4"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "The recording recovery root is an unsafe filesystem link.");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(JournalManagerTest, AFailedKeyWriteErasesTheFolderAndManifestItMade) {
  // Scripts one failure. It is used up by the first start, so the second start below reaches a
  // working vault.
  vault_.fail(ScriptedVault::Op::kWrite, recording_key_secret_name("rec-1"));
  EXPECT_TRUE(raised<security::KeyVaultUnavailable>([&] { start("rec-1"); }));
  EXPECT_FALSE(fs::exists(folder("rec-1")));
  EXPECT_FALSE(dek("rec-1"));
  start("rec-1")->seal();  // nothing left behind blocks the next try
}

TEST_F(JournalManagerTest, ListingShowsExactlyOneAccountAndServiceNewestFirstAndCountsWhatItCannotRead) {
  record_sealed("old");
  // Separates the creation times, 1 000 000 s and 1 000 060 s; with equal times the expected order
  // would not be settled.
  wall_.advance(std::chrono::seconds(60));
  record_sealed("new");
  record_sealed("other-service", 1600, "acct", "https://other");
  record_sealed("other-account", 1600, "someone", "https://svc");
  record_sealed("tampered");
  record_sealed("keyless");
  {
    // Flipped, not overwritten: the byte is random and could already hold any value.
    std::fstream file(folder("tampered") / "manifest.elmeta", std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(30);
    const char byte = static_cast<char>(file.get());
    // The read moved the position to 31, and a stream opened for both directions needs a seek
    // between reading and writing. The enclosing block closes the file, so the changed byte is on
    // disk before the listing.
    file.seekp(30);
    file.put(static_cast<char>(byte ^ 0x55));
  }
  vault_.delete_secret(recording_key_secret_name("keyless"));
  // What was planted in the root is skipped and counted as nothing.
  std::ofstream(root() / "stray.txt") << "x";
  test_support::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), root() / "planted");

  const std::vector<RecoveryEntry> entries = manager_->entries_for_account("acct", "https://svc");
  // Eight entries lie in the root and two are listed. The tampered journal counts as a failure and
  // the keyless one as unkeyed, while those of the other service and the other account count as
  // neither.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].recording_id, "new");
  EXPECT_EQ(entries[1].recording_id, "old");
  EXPECT_EQ(entries[0].mic_samples, 1600);
  EXPECT_EQ(entries[0].state, "sealed");
  EXPECT_EQ(manager_->last_scan_failures(), 1);
  EXPECT_EQ(manager_->last_scan_unkeyed(), 1);

  const auto others = manager_->entries_for_account("acct", "https://nowhere");
  EXPECT_TRUE(others.empty());
  // The keyless journal belongs to another service than the one asked for, so it is not reported
  // here. The counters describe the latest listing and do not add up.
  EXPECT_EQ(manager_->last_scan_unkeyed(), 0);
}

TEST_F(JournalManagerTest, AListingOpensEachJournalFromTheRootItListedAndFixesOnlyModesThatNeedIt) {
  for (const char* id : {"rec-1", "rec-2", "rec-3"}) record_sealed(id);
  FaultFileSystem counted;
  JournalManagerPorts ports;
  ports.fs = &counted;
  ports.wall = &wall_;
  // A second manager over the same folder and vault, so the counts hold none of the calls made
  // while recording.
  const auto lister = std::make_shared<RecordingJournalManager>(dir_.path(), vault_, JournalManagerOptions{}, ports);
  // Folders something else opened up get their owner-only mode back.
  fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(folder("rec-2"), fs::perms::owner_all | fs::perms::others_read);
  ASSERT_EQ(lister->entries_for_account("acct", "https://svc").size(), 3u);
  // One call for the root and one for rec-2. The other two folders already have the right mode and
  // must not be touched.
  EXPECT_EQ(counted.calls()["fchmod"], 2);
  EXPECT_EQ(fs::status(root()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder("rec-2")).permissions() & fs::perms::all, fs::perms::owner_all);

  // The root's identity once for the listing; per journal, the test for
  // an erasure's mark, its folder's identity, the manifest's safe open
  // (both folders and the entry tested before and after the open, then the
  // handle: the entry's first test is the one for the manifest), the read
  // to its end and the close. Nothing else goes to the file system.
  counted.reset_calls();
  ASSERT_EQ(lister->entries_for_account("acct", "https://svc").size(), 3u);
  // For three journals this makes 7 fstat, 21 lstat_at and 6 pread calls. Whole maps are compared,
  // so a call of another kind, such as a further fchmod, fails the test as well.
  const std::map<std::string, int> expected = {
      {"close", 3}, {"fstat", 1 + 3 * 2}, {"lstat_at", 3 * (1 + 6)}, {"open_at", 3}, {"pread", 3 * 2}};
  EXPECT_EQ(counted.calls(), expected);
}

TEST_F(JournalManagerTest, AVaultThatFailsDuringListingIsAScanFailureAndItsAnswerIsNotKept) {
  record_sealed("rec-1");
  // One read of this key throws as an unavailable vault does, which differs from a vault that
  // answers that there is no such key.
  vault_.fail(ScriptedVault::Op::kRead, recording_key_secret_name("rec-1"));
  EXPECT_TRUE(manager_->entries_for_account("acct", "https://svc").empty());
  EXPECT_EQ(manager_->last_scan_failures(), 1);
  // Counting it as unkeyed would call the key lost, although the vault merely gave no answer.
  EXPECT_EQ(manager_->last_scan_unkeyed(), 0);
  // The vault answers again: the journal is back, with its key untouched.
  const auto entries = manager_->entries_for_account("acct", "https://svc");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(manager_->last_scan_failures(), 0);
  EXPECT_TRUE(dek("rec-1"));
}

TEST_F(JournalManagerTest, ExpiryErasesOnListingAndPurgeButNeverAJournalWithALiveWriter) {
  record_sealed("done");
  auto live = start("live");
  live->mic()->append(Samples(1600, 0.5f));
  // 30 days lie well past the seven-day deadline of both journals, so the live writer is what
  // makes the difference between them.
  const double far_future = kStart + 30 * 86400.0;
  // The time is passed in for this listing, so the fixture's clock has not moved yet. The live
  // journal is not listed, but it is kept.
  EXPECT_TRUE(manager_->entries_for_account("acct", "https://svc", far_future).empty());
  EXPECT_FALSE(fs::exists(folder("done")));
  EXPECT_FALSE(dek("done"));
  // However far the clock jumps, the meeting being recorded stays.
  wall_.advance(std::chrono::hours(24 * 365));
  // The result counts erased journals: 0 while the writer lives, then 1 once the seal has removed
  // that protection.
  EXPECT_EQ(manager_->purge_expired(), 0);
  EXPECT_TRUE(fs::exists(folder("live")));
  EXPECT_TRUE(dek("live"));
  EXPECT_GT(live->mic()->duration_seconds().count(), 0.0);
  live->seal();
  EXPECT_EQ(manager_->purge_expired(), 1);
  EXPECT_FALSE(fs::exists(folder("live")));
  EXPECT_FALSE(dek("live"));
}

TEST_F(JournalManagerTest, RetentionOnlyEverTightensStoredDeadlines) {
  // Started before any retention was set, so it begins with the seven-day deadline and has to be
  // tightened while it is being recorded.
  auto live = start("live");
  EXPECT_EQ(manager_->set_transcript_retention_days(1), 0);
  record_sealed("one-day");
  EXPECT_EQ(manager_->read_manifest("one-day")["expires_epoch"].get<double>(), kStart + 86400);
  EXPECT_EQ(manager_->set_transcript_retention_days(30), 0);
  // The longer setting applies to new journals but leaves this earlier, stricter deadline alone.
  EXPECT_EQ(manager_->read_manifest("one-day")["expires_epoch"].get<double>(), kStart + 86400);
  // A null value means that no retention was chosen and brings back the seven-day default.
  EXPECT_EQ(manager_->set_transcript_retention_days(Value()), 0);
  record_sealed("default");
  EXPECT_EQ(manager_->read_manifest("default")["expires_epoch"].get<double>(), kStart + 604800);

  // A new, shorter retention is written into closed journals and into the
  // live journal's own copy, which its later rewrites keep.
  wall_.advance(std::chrono::seconds(10));
  EXPECT_EQ(manager_->set_transcript_retention_days(1), 0);
  // The deadline counts from creation and not from the moment of the change: ten seconds have
  // passed, yet it is kStart + 86400 and not kStart + 86410.
  EXPECT_EQ(manager_->read_manifest("default")["expires_epoch"].get<double>(), kStart + 86400);
  live->seal();
  // Sealing rewrites the manifest from the journal's own copy. A copy with the old deadline would
  // undo the tightening here.
  EXPECT_EQ(manager_->read_manifest("live")["expires_epoch"].get<double>(), kStart + 86400);
  wall_.advance(std::chrono::seconds(86400));
  // The clock now stands at kStart + 86410, ten seconds past the common deadline of live, one-day
  // and default.
  EXPECT_EQ(manager_->purge_expired(), 3);
}

TEST(RecordingRetentionSeconds, OnlyWholeDaysFromOneToThreeThousandSixHundredFiftyCount) {
  // Seven days is the ceiling as well as the fallback: 30 days gives 604800 just as a refused
  // value does. The boolean, 2.0 and the text are refused for their type; true read as 1 would
  // give 86400.
  const std::pair<Value, double> cases[] = {{1, 86400.0},     {7, 604800.0},    {30, 604800.0},     {3650, 604800.0},
                                            {true, 604800.0}, {3651, 604800.0}, {0, 604800.0},      {-1, 604800.0},
                                            {2.0, 604800.0},  {"1", 604800.0},  {Value(), 604800.0}};
  for (const auto& [days, seconds] : cases) EXPECT_EQ(recording_retention_seconds(days), seconds) << days.dump();
}

TEST_F(JournalManagerTest, RecoveryRepairsAnActiveJournalAndRewritesItSealedWithTheScannedLengths) {
  {
    auto journal = start("rec-1");
    // The samples are not on record as soon as append returns, so the loop below waits until both
    // channels report their full lengths before the journal is dropped.
    journal->mic()->append(Samples(16000, 0.5f));
    journal->loopback()->append(Samples(8000, -0.5f));
    while (journal->mic()->length() < 16000 || journal->loopback()->length() < 8000) std::this_thread::yield();
    // Drop the journal object without a seal, as a crash would, with a
    // torn record after the microphone's last whole one.
    std::ofstream(folder("rec-1") / "mic.elaudio", std::ios::app | std::ios::binary) << std::string(39, 'x');
  }
  // Dropping the object does not seal it, so the manifest still says active and recovery has real
  // work to do.
  EXPECT_EQ(manager_->read_manifest("rec-1")["state"], "active");
  auto recovered = manager_->recover_session("rec-1", "acct", "https://svc");
  EXPECT_EQ(recovered->mic()->length(), 16000);
  EXPECT_EQ(recovered->loopback()->length(), 8000);
  EXPECT_EQ(recovered->mic()->read_all(), Samples(16000, coded_half()));
  // The file is back to the size of one record of 16000 samples, so the 39 stray bytes were cut
  // off and no whole record was lost.
  EXPECT_EQ(fs::file_size(folder("rec-1") / "mic.elaudio"), record_size(16000));
  const Value manifest = manager_->read_manifest("rec-1");
  EXPECT_EQ(manifest["state"], "sealed");
  // The lengths come from scanning the channel files, as the manifest was still the one of an
  // active recording.
  EXPECT_EQ(manifest["lengths"], (Value{{"loopback", 8000}, {"mic", 16000}}));
  EXPECT_FALSE(recovered->has_live_writers());
}

TEST_F(JournalManagerTest, RecoveryRefusesEachBadJournalWithItsOwnError) {
  record_sealed("other");
  record_sealed("keyless");
  vault_.delete_secret(recording_key_secret_name("keyless"));
  record_sealed("forged");
  // The manifest is genuine for other, including its account and service, so its place in the
  // wrong folder is the one thing to refuse.
  fs::copy_file(folder("other") / "manifest.elmeta", folder("forged") / "manifest.elmeta",
                fs::copy_options::overwrite_existing);
  record_sealed("torn");
  // The same kind of tail that recovery cuts off an active journal is an error in a sealed one,
  // whose files were complete when it was closed.
  std::ofstream(folder("torn") / "loopback.elaudio", std::ios::app | std::ios::binary) << std::string(12, 'x');
  // Both channels bad: the microphone's fault is the one reported, however
  // the two loads interleave.
  record_sealed("both");
  std::ofstream(folder("both") / "mic.elaudio", std::ios::app | std::ios::binary) << std::string(12, 'x');
  {
    std::fstream loopback(folder("both") / "loopback.elaudio", std::ios::in | std::ios::out | std::ios::binary);
    // Ten bytes past the record header, so the change falls inside the record's contents. That
    // gives the loopback a different fault from the microphone's extra tail, and the message shows
    // which one won.
    const auto inside = static_cast<std::streamoff>(kRecordHeaderBytes) + 10;
    loopback.seekg(inside);
    // Flipping one bit changes the byte whatever its value was.
    const char byte = static_cast<char>(loopback.get() ^ 0x01);
    loopback.seekp(inside);
    loopback.put(byte);
  }

  struct Case {
    std::string id;
    std::string account;
    std::string type;
    std::string message;
  };
  const Case cases[] = {
      {"other", "someone", "RecordingAccountMismatch",
       "The interrupted recording belongs to a different account boundary."},
      {"keyless", "acct", "RecordingCorruptError", "The Windows Credential Manager key for this recording is missing."},
      {"forged", "acct", "RecordingCorruptError", "The secure recording manifest failed authentication."},
      {"torn", "acct", "RecordingCorruptError", "The encrypted recording has a torn tail."},
      {"both", "acct", "RecordingCorruptError", "The encrypted recording has a torn tail."},
  };
  for (const Case& c : cases) {
    try {
      manager_->recover_session(c.id, c.account, "https://svc");
      ADD_FAILURE() << c.id;
    } catch (const RecordingJournalError& error) {
      // The base type is caught, so the token has to show which concrete error was thrown; two
      // errors could share a base and differ in meaning to the caller.
      EXPECT_EQ(error.type_token(), c.type) << c.id;
      EXPECT_EQ(error.message(), c.message) << c.id;
    }
  }
  // A journal of another account is refused and left as it was.
  EXPECT_TRUE(fs::exists(folder("other")));

  // Eight days is one more than the deadline allows. The journal is otherwise intact, so expiry
  // alone causes the refusal and the erasure.
  wall_.advance(std::chrono::hours(24 * 8));
  const auto expired =
      raised<RecordingExpiredError>([&] { manager_->recover_session("other", "acct", "https://svc"); });
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->message(), "The interrupted recording reached its retention deadline and was erased.");
  EXPECT_FALSE(fs::exists(folder("other")));
  EXPECT_FALSE(dek("other"));
}

TEST_F(JournalManagerTest, RecoveryIsRefusedWhileAnotherJournalObjectReadsAndAllowedWhenItIsIdle) {
  record_sealed("rec-1");
  auto first = manager_->recover_session("rec-1", "acct", "https://svc");
  {
    // Held just within this block. Its release at the closing brace is what lets the next recovery
    // through, although the first journal object still exists.
    const auto lease = first->read_lease();
    const auto busy = raised<RecordingBusyError>([&] { manager_->recover_session("rec-1", "acct", "https://svc"); });
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->message(), "The interrupted recording is still being durably finalized.");
  }
  auto second = manager_->recover_session("rec-1", "acct", "https://svc");
  // Discarding either journal object closes the other one first.
  second->discard();
  // Both objects stand for the same files, so the first must learn that they are gone and not go
  // on reading.
  EXPECT_TRUE(first->discarded());
  EXPECT_FALSE(fs::exists(folder("rec-1")));
}

TEST_F(JournalManagerTest, ErasureDeletesTheKeyEvenWhenAFileCannotBeRemoved) {
  record_sealed("rec-1");
  // Blocks one file by name and lets the others go, which leaves the erasure half done.
  fs_.failing_unlink = "manifest.elmeta";
  const auto error = raised<RecordingJournalError>([&] { manager_->discard("rec-1"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "The encrypted recording could not be fully erased.");
  EXPECT_FALSE(dek("rec-1"));  // what remains can no longer be decrypted
  EXPECT_TRUE(fs::exists(folder("rec-1") / "manifest.elmeta"));
  // Each listing tries to finish the erasure: a failure while the file
  // stays, and once it can go, the job is done.
  EXPECT_TRUE(manager_->entries_for_account("acct", "https://svc").empty());
  EXPECT_EQ(manager_->last_scan_failures(), 1);
  fs_.failing_unlink.clear();
  // The listing itself completes the erasure, with no further discard. The journal stays hidden
  // either way; only the failure count shows whether the work is finished.
  EXPECT_TRUE(manager_->entries_for_account("acct", "https://svc").empty());
  EXPECT_EQ(manager_->last_scan_failures(), 0);
  EXPECT_FALSE(fs::exists(folder("rec-1")));
}

TEST_F(JournalManagerTest, WhatAnInterruptedCreationOrErasureLeftIsErasedAtStartUp) {
  // Folders holding no manifest: nothing can ever open them, so they and
  // their keys go, and no listing counts them as damage.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> leave;
  } cases[] = {
      {"channels and key", [](const fs::path& at) { fs::remove(at / "manifest.elmeta"); }},
      {"one channel and key",
       [](const fs::path& at) {
         fs::remove(at / "manifest.elmeta");
         fs::remove(at / "mic.elaudio");
       }},
      {"an empty folder and key",
       [](const fs::path& at) {
         // Removing the three files by name leaves the folder itself, as if creation had stopped
         // right after making it.
         for (const char* name : {"manifest.elmeta", "mic.elaudio", "loopback.elaudio"}) fs::remove(at / name);
       }},
      {"a manifest's temporary",
       [](const fs::path& at) { fs::rename(at / "manifest.elmeta", at / ".manifest.elmeta.0123456789abcdef.tmp"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_sealed("rec-1");
    record_sealed("kept");
    // Each case damages a complete, sealed recording, so its key is in the vault and has to be
    // cleaned up together with the folder.
    c.leave(folder("rec-1"));
    // Zero although a folder was erased: the result counts expired recordings, and leftovers are
    // not among them.
    EXPECT_EQ(manager_->purge_expired(), 0);
    EXPECT_FALSE(fs::exists(folder("rec-1")));
    EXPECT_FALSE(dek("rec-1"));
    EXPECT_EQ(manager_->entries_for_account("acct", "https://svc").size(), 1u);
    EXPECT_EQ(manager_->last_scan_failures(), 0);
    EXPECT_NO_THROW(manager_->set_transcript_retention_days(Value()));
    // Frees the id for the next round, since creating a recording with an existing id is refused.
    // The same goes for rec-1, which the purge has removed.
    manager_->discard("kept");
  }
}

TEST_F(JournalManagerTest, AListingFinishesWhatAnInterruptedCreationOrErasureLeft) {
  // The listing reads each manifest through the folder it tested for
  // leftovers: a mark beside a readable manifest must still win.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> leave;
  } cases[] = {
      {"an erasure mark beside its manifest", [](const fs::path& at) { std::ofstream(at / "erasure.intent"); }},
      {"an erasure mark without a manifest",
       [](const fs::path& at) {
         std::ofstream(at / "erasure.intent");
         fs::remove(at / "manifest.elmeta");
       }},
      {"channels without a manifest", [](const fs::path& at) { fs::remove(at / "manifest.elmeta"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_sealed("rec-1");
    record_sealed("kept");
    c.leave(folder("rec-1"));
    // No purge runs first, so the listing alone has to notice the leftovers, erase them and still
    // return the intact recording.
    const auto entries = manager_->entries_for_account("acct", "https://svc");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].recording_id, "kept");
    EXPECT_EQ(manager_->last_scan_failures(), 0);
    EXPECT_FALSE(fs::exists(folder("rec-1")));
    EXPECT_FALSE(dek("rec-1"));
    manager_->discard("kept");
  }
}

TEST_F(JournalManagerTest, AFolderReplacedByALinkIsRemovedAsALinkAndItsTargetIsUntouched) {
  record_sealed("rec-1");
  test_support::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "precious") << "keep";
  // Takes away the files but not the key, which the discard below still has to find and delete.
  fs::remove_all(folder("rec-1"));
  fs::create_directory_symlink(elsewhere.path(), folder("rec-1"));
  manager_->discard("rec-1");
  // symlink_status looks at the link itself. A plain exists would follow it and say nothing about
  // whether the link is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder("rec-1"))));
  EXPECT_EQ(bytes(elsewhere.path() / "precious"), "keep");
  EXPECT_FALSE(dek("rec-1"));
}

TEST_F(JournalManagerTest, AnErasureWaitsForAnUploadsReadLease) {
  record_sealed("rec-1");
  auto journal = manager_->recover_session("rec-1", "acct", "https://svc");
  // The upload finishes while the erasure waits: the erasure then runs.
  {
    std::atomic<bool> leased{false};
    std::thread upload([&] {
      const auto lease = journal->read_lease();
      // Set after the lease is taken. The main thread spins on it, so the erasure cannot start
      // before there is something to wait for.
      leased = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    while (!leased) std::this_thread::yield();
    // Blocks until the upload drops its lease, about 200 ms later, which is shorter than the time
    // an erasure is ready to wait.
    manager_->discard("rec-1");
    upload.join();
  }
  EXPECT_FALSE(fs::exists(folder("rec-1")));
  EXPECT_FALSE(dek("rec-1"));

  // An upload that holds on past the wait leaves everything in place.
  record_sealed("rec-2");
  auto held = manager_->recover_session("rec-2", "acct", "https://svc");
  // Kept to the end of the test, so the erasure below must run out of time.
  const auto lease = held->read_lease();
  std::optional<RecordingBusyError> busy;
  // Runs on a thread of its own, so the one waiting for the lease is not the one holding it.
  std::thread eraser([&] {
    try {
      manager_->discard("rec-2");
    } catch (const RecordingBusyError& error) {
      // Copied out because an exception must not leave the thread function, which would end the
      // program. The main thread reads it after the join, so it needs no lock.
      busy = error;
    }
  });
  eraser.join();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->message(), "The encrypted recording is still being read.");
  EXPECT_TRUE(fs::exists(folder("rec-2") / "mic.elaudio"));
  EXPECT_TRUE(dek("rec-2"));
  EXPECT_EQ(held->mic()->copy_range(0, 10).size(), 10u);  // the gate was given back
}

TEST_F(JournalManagerTest, AFullPurgeErasesEveryJournalAndTheKeyThenReportsAStrayFile) {
  record_sealed("rec-1");
  // Still has its writers. A full purge closes and erases it, whereas expiry leaves such a journal
  // alone.
  auto live = start("rec-2");
  test_support::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "precious") << "keep";
  fs::create_directory_symlink(elsewhere.path(), root() / "planted");
  std::ofstream(root() / "stray.txt") << "x";

  // The error comes at the end: the checks below show that one item it could not erase did not
  // stop the purge from dealing with the others.
  const auto error = raised<RecordingJournalError>([&] { manager_->purge_all(true); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "One or more secure recording recovery files could not be erased.");
  EXPECT_FALSE(fs::exists(folder("rec-1")));
  EXPECT_FALSE(fs::exists(folder("rec-2")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "planted")));
  EXPECT_EQ(bytes(elsewhere.path() / "precious"), "keep");
  // A plain file in the root is no journal, so the purge leaves it and reports it. The planted
  // link is removed, but its target is not.
  EXPECT_TRUE(fs::exists(root() / "stray.txt"));
  EXPECT_TRUE(live->discarded());
  EXPECT_FALSE(dek("rec-1"));
  EXPECT_FALSE(dek("rec-2"));
  // Manifests share this key, so it goes with a full purge and not with the erasure of a single
  // recording.
  EXPECT_FALSE(vault_.has(std::string(RECORDING_KEY_SECRET_NAME)));

  // A fresh manifest key is made for the next recording.
  fs::remove(root() / "stray.txt");
  manager_->purge_all(false);
  record_sealed("rec-3");
  // An entry is listed only if its manifest can be decrypted, so this also shows that the newly
  // made key was stored and works.
  EXPECT_EQ(manager_->entries_for_account("acct", "https://svc").size(), 1u);
}

TEST(RankedRecursiveMutexTest, ItsHolderMayTakeItAgainAndAWaitReleasesEveryLevel) {
  RankedRecursiveMutex journal(lock_rank::kJournal);
  RankedRecursiveMutex manifest(lock_rank::kManifest);
  std::condition_variable_any changed;
  bool ready = false;
  journal.lock();
  // The second lock by the same thread adds a level instead of blocking. Two levels are needed
  // here, as one would not show whether the wait releases them all.
  journal.lock();
  {
    // Taking the manifest lock while the journal lock is held is the permitted order; the death
    // test below takes them the other way round.
    std::lock_guard inner(manifest);
    std::lock_guard again(manifest);
  }
  std::thread other([&] {
    std::lock_guard lock(journal);  // only possible while the wait below releases both levels
    ready = true;
    changed.notify_all();
  });
  // The condition variable unlocks and locks through this adapter. Handed the mutex itself, it
  // would give up one of the two levels, the other thread could never enter, and the wait would
  // not end.
  FullRelease all(journal);
  changed.wait(all, [&] { return ready; });
  EXPECT_TRUE(journal.held_by_this_thread());
  // Two unlocks match the two locks above, so the wait must have restored the full depth and not
  // just taken the lock once.
  journal.unlock();
  journal.unlock();
  other.join();
  EXPECT_FALSE(journal.held_by_this_thread());
}

#ifndef NDEBUG
// Built just where assertions are on, since the order check is expected to abort there. The
// statement runs in a child process, so the abort does not end the test program, and the mutexes
// are created inside it.
TEST(RankedRecursiveMutexDeathTest, TakingAJournalLockUnderTheManifestLockAborts) {
  EXPECT_DEATH(
      {
        RankedRecursiveMutex journal(lock_rank::kJournal);
        RankedRecursiveMutex manifest(lock_rank::kManifest);
        std::lock_guard outer(manifest);
        std::lock_guard inner(journal);
      },
      "lock order violated");
}
#endif

}  // namespace
}  // namespace elvarin::audio
