// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A recording's erasure killed at every step, and what the next start-up or
// listing makes of what the kill left: the recording either stays whole or
// goes entirely, files and key, and nothing is counted as damage.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audio/journal/journal_format.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "support/child_process.h"
#include "support/file_vault.h"
#include "support/kill_switch.h"
#include "support/pass_through_journal_file_system.h"
#include "support/temp_dir.h"

namespace elvarin::audio {
namespace {

namespace fs = std::filesystem;
using test_support::KillSwitch;

constexpr const char* kId = "rec-1";
constexpr std::size_t kSamples = 1600;

// Every change to the journal's files is a point a kill can fall before.
class KillPointFileSystem final : public test_support::PassThroughJournalFileSystem {
 public:
  int open_at(int folder, const char* name, int flags, mode_t mode) override {
    if ((flags & O_CREAT) != 0) KillSwitch::tick();
    return real().open_at(folder, name, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    KillSwitch::tick();
    return real().write(fd, data, size);
  }
  // A kill loses nothing the kernel holds: the sync itself is skipped.
  int fsync(int) override {
    KillSwitch::tick();
    return 0;
  }
  int ftruncate(int fd, off_t size) override {
    KillSwitch::tick();
    return real().ftruncate(fd, size);
  }
  int rename_at(int folder, const char* from, const char* to) override {
    KillSwitch::tick();
    return real().rename_at(folder, from, to);
  }
  int unlink_at(int folder, const char* name) override {
    KillSwitch::tick();
    return real().unlink_at(folder, name);
  }
  int remove_folder_at(int folder, const char* name) override {
    KillSwitch::tick();
    return real().remove_folder_at(folder, name);
  }
};

std::shared_ptr<RecordingJournalManager> manager_over(const fs::path& run, security::KeyVault& vault,
                                                      JournalFileSystem* files = nullptr) {
  JournalManagerOptions options;
  options.minimum_free_bytes = 0;
  JournalManagerPorts ports;
  if (files != nullptr) ports.fs = files;
  return std::make_shared<RecordingJournalManager>(run / "data", vault, options, ports);
}

class JournalErasureKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(template_path() / "data");
    test_support::FileVault vault(template_path() / "vault");
    auto manager = manager_over(template_path(), vault);
    auto journal = manager->create_session(
        NewRecording{kId, "meet-1", "acct", "https://svc", "2026-03-05T14:07:00Z", "mic-only", true, 7200.0});
    journal->mic()->append(Samples(kSamples, 0.25f));
    journal->loopback()->append(Samples(kSamples, 0.25f));
    journal->seal();
  }
  void TearDown() override { KillSwitch::disarm(); }

  fs::path template_path() const { return root_.path() / "template"; }

  // After the finisher ran, the recording is either whole (the kill came
  // before the erasure took hold) or gone with its key; listings count no
  // damage and a retention update succeeds.
  void expect_whole_or_gone(const fs::path& run, const std::function<void(RecordingJournalManager&)>& finisher) {
    test_support::FileVault vault(run / "vault");
    auto manager = manager_over(run, vault);
    ASSERT_NO_THROW(finisher(*manager));
    const auto entries = manager->entries_for_account("acct", "https://svc");
    EXPECT_EQ(manager->last_scan_failures(), 0);
    EXPECT_EQ(manager->last_scan_unkeyed(), 0);
    EXPECT_NO_THROW(manager->set_transcript_retention_days(core::json::Value()));
    const bool key = vault.get_secret(recording_key_secret_name(kId)).has_value();
    if (!entries.empty()) {
      EXPECT_TRUE(key);
      std::shared_ptr<RecordingJournalSession> journal;
      ASSERT_NO_THROW(journal = manager->recover_session(kId, "acct", "https://svc"));
      EXPECT_EQ(journal->mic()->length(), static_cast<std::int64_t>(kSamples));
      EXPECT_EQ(journal->loopback()->length(), static_cast<std::int64_t>(kSamples));
      return;
    }
    EXPECT_FALSE(key);
    EXPECT_FALSE(fs::exists(run / "data" / JOURNAL_DIRECTORY_NAME / kId));
  }

  // Runs `step` on a copy of `from` in a child killed at its n-th point,
  // for n = 1, 2, ... until it runs to the end, checking each copy with
  // `check`.
  void kill_at_every_point(const fs::path& from, const std::string& name,
                           const std::function<void(const fs::path& run)>& step,
                           const std::function<void(const fs::path& run)>& check) {
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 200) << "the step never finished";
      SCOPED_TRACE(name + ", killed at point " + std::to_string(n));
      const fs::path run = root_.path() / (name + "-" + std::to_string(n));
      fs::copy(from, run, fs::copy_options::recursive);
      const int status = test_support::run_in_child([&] {
        KillSwitch::arm(n);
        step(run);
        return 0;
      });
      ASSERT_TRUE(status == KillSwitch::kKilledStatus || status == 0) << status;
      check(run);
      if (status != KillSwitch::kKilledStatus) break;
    }
  }

  // The erasure of the template's recording, through the kill points.
  static void discard(const fs::path& run) {
    test_support::FileVault vault(run / "vault");
    KillPointFileSystem files;
    manager_over(run, vault, &files)->discard(kId);
  }

  test_support::TempDir root_;
};

using Finisher = std::function<void(RecordingJournalManager&)>;
const struct {
  const char* name;
  Finisher finish;
} kFinishers[] = {
    {"start-up", [](RecordingJournalManager& manager) { manager.purge_expired(); }},
    {"listing", [](RecordingJournalManager& manager) { (void)manager.entries_for_account("acct", "https://svc"); }},
};

TEST_F(JournalErasureKillTest, KilledAtAnyStepAnErasureIsFinishedByTheNextStartUpOrListing) {
  for (const auto& finisher : kFinishers) {
    kill_at_every_point(template_path(), finisher.name, discard,
                        [&](const fs::path& run) { expect_whole_or_gone(run, finisher.finish); });
  }
}

TEST_F(JournalErasureKillTest, KilledAtAnyStepTheFinishingOfAnErasureIsFinishedLater) {
  // The states a killed erasure leaves, each finished by a start-up killed
  // at every step in turn.
  kill_at_every_point(template_path(), "erasure", discard, [&](const fs::path& left) {
    kill_at_every_point(
        left, left.filename().string() + "-start-up",
        [](const fs::path& run) {
          test_support::FileVault vault(run / "vault");
          KillPointFileSystem files;
          manager_over(run, vault, &files)->purge_expired();
        },
        [&](const fs::path& run) { expect_whole_or_gone(run, kFinishers[0].finish); });
  });
}

}  // namespace
}  // namespace elvarin::audio
