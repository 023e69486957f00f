// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A forked child runs a promotion or an erase and dies at one durable step
// (no clean-up, no destructors); the parent then starts up with a fresh
// store over the same vault and folders, and must reach the outcome the
// store promises for the state the child left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "custody/custody_record_text.h"
#include "custody/custody_store.h"
#include "custody/promotion_journal.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "security/key_vault_error.h"
#include "support/child_process.h"
#include "support/file_vault.h"
#include "support/temp_dir.h"

namespace elvarin::custody {
namespace fs = std::filesystem;
namespace {

constexpr int kDied = 86;
constexpr int kFinished = 0;
constexpr CustodyPurpose kRead = CustodyPurpose::RECOVERY;

enum class Scenario { kPromotion, kFirstInstall, kErase };
// What happens to the durable state after the child ended.
enum class Then {
  kNothing,
  kLiveReplaced,     // the live entry holds a third record
  kStagingGone,      // the staging entry was deleted
  kStagingReplaced,  // the staging entry holds another record
  kJournalDamaged,   // one byte of the journal flipped
  kJournalLinked,    // the journal replaced by a link
  kJournalGone,      // only the marker is left
};
// How the child's commit write ends.
enum class Commit { kWrites, kTimesOut, kTimesOutButLands };
// The live entry after start-up: none, the text before the child, the
// installed record, or the third record a test put there.
enum class Live { kNone, kPrior, kInstalled, kThird };

struct CrashCase {
  std::string name;
  Scenario scenario;
  std::string step;  // where the child dies; empty: it runs to its end
  InstallOutcome outcome;
  std::optional<CustodyFailure> failure = std::nullopt;
  Live live = Live::kPrior;
  bool staging = true;
  bool evidence = false;  // journal or marker left after start-up
  Then then = Then::kNothing;
  Commit commit = Commit::kWrites;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

// The child's vault: the shared file vault, whose live-entry write may time
// out (after landing, or without).
class ChildVault final : public security::KeyVault {
 public:
  ChildVault(const fs::path& folder, Commit commit) : files_(folder), commit_(commit) {}
  std::optional<security::SecureBytes> get_secret(std::string_view name) override { return files_.get_secret(name); }
  void set_secret(std::string_view name, std::string_view value) override {
    const bool live = name == entry(CustodyStore::account_prefix);
    if (live && commit_ == Commit::kTimesOut) throw security::KeyVaultUnavailable(-1);
    files_.set_secret(name, value);
    if (live && commit_ == Commit::kTimesOutButLands) throw security::KeyVaultUnavailable(-1);
  }
  void delete_secret(std::string_view name) override { files_.delete_secret(name); }

 private:
  test_support::FileVault files_;
  Commit commit_;
};

class CrashPointTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  fs::path vault_folder() const { return temp_.path() / "vault"; }
  fs::path root() const { return temp_.path() / "checkpoints"; }
  fs::path folder() const { return root() / kAccount; }

  std::unique_ptr<CustodyStore> store_over(std::shared_ptr<security::KeyVault> vault,
                                           CustodyStore::CrashPoint crash_point = {}) {
    CustodyStore::Options options;
    options.active_account = [] { return std::optional<std::string>(kAccount); };
    options.checkpoints_folder = root();
    options.crash_point = std::move(crash_point);
    options.wall_clock = [] { return kPromotedAt; };
    return std::make_unique<CustodyStore>(std::move(vault), std::move(options));
  }
  std::shared_ptr<test_support::FileVault> vault() { return std::make_shared<test_support::FileVault>(vault_folder()); }
  std::optional<std::string> text(const std::string& name) {
    std::optional<security::SecureBytes> value = vault()->get_secret(name);
    return value ? std::optional<std::string>(std::string(value->text())) : std::nullopt;
  }
  bool evidence_left() const {
    return fs::exists(fs::symlink_status(folder() / kJournalFileName)) ||
           fs::exists(fs::symlink_status(folder() / kMarkerFileName));
  }
  bool temporaries_left() const {
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(folder(), ignored)) {
      if (item.path().extension() == ".tmp") return true;
    }
    return false;
  }

  test_support::TempDir temp_;
};

TEST_P(CrashPointTest, StartUpReachesTheOutcomeOfTheStateLeft) {
  const CrashCase& c = GetParam();
  // The state before the child: live custody (with a checkpoint) unless
  // this is a first install, and pairing custody staged for the session.
  {
    const auto setup = store_over(vault());
    if (c.scenario != Scenario::kFirstInstall) setup->save(record_of(with_checkpoint_entries(full_fields(), {1})));
    setup->stage_install(staged_of([] {
                           CustodyRecordFields f = with_checkpoint_entries(uk_only_fields(), {2});
                           f.ack_outbox = AckOutbox(kSession, kDigestB);
                           return f;
                         }()),
                         kSession);
    if (c.scenario == Scenario::kErase) setup->save_backup_ack(BackupAck{kAccount, kKeyId, 1, std::nullopt});
  }
  const std::optional<std::string> prior = text(entry(CustodyStore::account_prefix));
  const std::string staged = *text(entry(CustodyStore::staging_prefix));
  CustodyRecordFields third_fields = full_fields();
  third_fields.captured_at = 42.0;
  const std::string third(encode_record(record_of(std::move(third_fields))).text());

  const int status = test_support::run_in_child([&] {
    const auto store = store_over(std::make_shared<ChildVault>(vault_folder(), c.commit), [&](std::string_view step) {
      if (step == c.step) ::_exit(kDied);
    });
    if (c.scenario == Scenario::kErase) {
      store->erase_custody(kAccount);
    } else {
      (void)store->promote_staged_install(kAccount, kSession);
    }
    return kFinished;
  });
  ASSERT_EQ(status, c.step.empty() ? kFinished : kDied);

  switch (c.then) {
    case Then::kNothing:
      break;
    case Then::kLiveReplaced:
      vault()->set_secret(entry(CustodyStore::account_prefix), third);
      break;
    case Then::kStagingGone:
      vault()->delete_secret(entry(CustodyStore::staging_prefix));
      break;
    case Then::kStagingReplaced:
      vault()->set_secret(entry(CustodyStore::staging_prefix),
                          encode_record(staged_of(uk_only_fields(), kSession)).text());
      break;
    case Then::kJournalDamaged: {
      std::string bytes;
      {
        std::ifstream in(folder() / kJournalFileName, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      bytes[40] = static_cast<char>(bytes[40] ^ 0x01);
      std::ofstream(folder() / kJournalFileName, std::ios::binary | std::ios::trunc) << bytes;
      break;
    }
    case Then::kJournalLinked:
      fs::rename(folder() / kJournalFileName, temp_.path() / "journal");
      fs::create_symlink(temp_.path() / "journal", folder() / kJournalFileName);
      break;
    case Then::kJournalGone:
      fs::remove(folder() / kJournalFileName);
      break;
  }

  const Reconciliation startup = store_over(vault())->reconcile_staged_installs(kAccount);
  const bool via_journal_or_entry =
      !c.failure && c.outcome != InstallOutcome::UNKNOWN_COMMIT && c.scenario != Scenario::kErase;
  const std::optional<std::string> session = via_journal_or_entry ? std::optional(kSession) : std::nullopt;
  EXPECT_EQ(startup.outcomes, (std::vector<ReconciledInstall>{{kAccount, session, c.outcome, c.failure}}));

  const std::optional<std::string> live = text(entry(CustodyStore::account_prefix));
  switch (c.live) {
    case Live::kNone:
      EXPECT_FALSE(live.has_value());
      break;
    case Live::kPrior:
      EXPECT_EQ(live, prior);
      break;
    case Live::kInstalled:
      // Read back whole below.
      EXPECT_TRUE(live.has_value());
      break;
    case Live::kThird:
      EXPECT_EQ(live, third);
      break;
  }
  EXPECT_EQ(text(entry(CustodyStore::staging_prefix)).has_value(), c.staging);
  if (c.staging && c.then == Then::kNothing) {
    EXPECT_EQ(text(entry(CustodyStore::staging_prefix)), staged);
  }
  EXPECT_EQ(evidence_left(), c.evidence);
  if (startup.ready()) {
    EXPECT_FALSE(temporaries_left());
    // Only containers a surviving record refers to are left.
    const auto reader = store_over(vault());
    std::set<std::string> referenced;
    for (const std::optional<CustodyRecord>& record :
         {reader->read_record(kAccount, kRead), reader->read_staged_record(kAccount, kRead)}) {
      if (record && record->checkpoint_reference()) {
        referenced.insert(record->checkpoint_reference()->container_id() + ".bin");
      }
    }
    std::set<std::string> containers;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(folder(), ignored)) {
      const std::string name = item.path().filename().string();
      if (name.size() == 36 && name.ends_with(".bin") && name != kJournalFileName) containers.insert(name);
    }
    EXPECT_EQ(containers, referenced);
  }
  if (c.scenario == Scenario::kErase) {
    for (const std::string_view prefix : {CustodyStore::overflow_key_prefix, std::string_view(BACKUP_ACK_PREFIX)}) {
      EXPECT_FALSE(text(entry(prefix)).has_value()) << prefix;
    }
    EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder()));
  }
  if (c.live == Live::kInstalled) {
    const auto reader = store_over(vault());
    const std::optional<CustodyRecord> record = reader->read_record(kAccount, kRead);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->installation(), InstallationStatus::installed(kSession, kPromotedAt));
    EXPECT_EQ(record->ack_outbox(), AckOutbox(kSession, kDigestB));
    EXPECT_EQ(record->checkpoint().has_value(), true);
  }
}

// Every row of the promotion's "left at" table, for a promotion over full
// custody and for a first install, and every step of an erase.
INSTANTIATE_TEST_SUITE_P(
    LeftAt, CrashPointTest,
    ::testing::Values(
        // Before the journal is published.
        CrashCase{"BeforeTheJournal", Scenario::kPromotion, "promotion.prepared", InstallOutcome::STAGED},
        CrashCase{"WithALeftoverJournalTemporary", Scenario::kPromotion, "promotion.journal_temporary",
                  InstallOutcome::STAGED},
        // Journal published, no marker yet.
        CrashCase{"AfterTheJournal", Scenario::kPromotion, "promotion.journal", InstallOutcome::STAGED},
        CrashCase{"WithALeftoverMarkerTemporary", Scenario::kPromotion, "promotion.marker_temporary",
                  InstallOutcome::STAGED},
        // Journal and marker published, commit not landed.
        CrashCase{"AfterTheMarker", Scenario::kPromotion, "promotion.marker", InstallOutcome::STAGED},
        // Commit landed, clean-up unfinished.
        CrashCase{"AfterTheCommit", Scenario::kPromotion, "promotion.commit", InstallOutcome::INSTALLED, std::nullopt,
                  Live::kInstalled, false},
        CrashCase{"AfterStagingWasDeleted", Scenario::kPromotion, "cleanup.staging_deleted", InstallOutcome::INSTALLED,
                  std::nullopt, Live::kInstalled, false},
        CrashCase{"BetweenTheMarkerAndJournalRemovals", Scenario::kPromotion, "cleanup.marker_removed",
                  InstallOutcome::INSTALLED, std::nullopt, Live::kInstalled, false},
        CrashCase{"AfterTheJournalRemoval", Scenario::kPromotion, "cleanup.journal_removed", InstallOutcome::INSTALLED,
                  std::nullopt, Live::kInstalled, false},
        // Commit outcome unknown.
        CrashCase{"CommitTimedOutAndNeverLanded", Scenario::kPromotion, "", InstallOutcome::STAGED, std::nullopt,
                  Live::kPrior, true, false, Then::kNothing, Commit::kTimesOut},
        CrashCase{"CommitTimedOutButLanded", Scenario::kPromotion, "", InstallOutcome::INSTALLED, std::nullopt,
                  Live::kInstalled, false, false, Then::kNothing, Commit::kTimesOutButLands},
        // Live text neither prior nor installed; prior while staging is
        // gone; staging no longer the journalled one.
        CrashCase{"LiveIsNeitherPriorNorInstalled", Scenario::kPromotion, "promotion.marker",
                  InstallOutcome::UNKNOWN_COMMIT, CustodyFailure::RECORD_CHANGED, Live::kThird, true, true,
                  Then::kLiveReplaced},
        CrashCase{"LiveIsPriorButStagingIsGone", Scenario::kPromotion, "promotion.marker",
                  InstallOutcome::UNKNOWN_COMMIT, CustodyFailure::RECORD_CHANGED, Live::kPrior, false, true,
                  Then::kStagingGone},
        CrashCase{"StagingNoLongerMatchesTheJournal", Scenario::kPromotion, "promotion.marker",
                  InstallOutcome::UNKNOWN_COMMIT, CustodyFailure::RECORD_CHANGED, Live::kPrior, true, true,
                  Then::kStagingReplaced},
        // Journal unreadable or not authentic.
        CrashCase{"JournalNotAuthentic", Scenario::kPromotion, "promotion.marker", InstallOutcome::UNKNOWN_COMMIT,
                  CustodyFailure::CORRUPT, Live::kPrior, true, true, Then::kJournalDamaged},
        CrashCase{"JournalIsALink", Scenario::kPromotion, "promotion.marker", InstallOutcome::UNKNOWN_COMMIT,
                  CustodyFailure::DOMAIN_CONFLICT, Live::kPrior, true, true, Then::kJournalLinked},
        // Marker present without a journal.
        CrashCase{"MarkerWithoutJournal", Scenario::kPromotion, "promotion.marker", InstallOutcome::UNKNOWN_COMMIT,
                  std::nullopt, Live::kPrior, true, true, Then::kJournalGone},
        // A first install journals "prior": null.
        CrashCase{"FirstInstallAfterTheJournal", Scenario::kFirstInstall, "promotion.journal", InstallOutcome::STAGED,
                  std::nullopt, Live::kNone},
        CrashCase{"FirstInstallAfterTheMarker", Scenario::kFirstInstall, "promotion.marker", InstallOutcome::STAGED,
                  std::nullopt, Live::kNone},
        CrashCase{"FirstInstallAfterTheCommit", Scenario::kFirstInstall, "promotion.commit", InstallOutcome::INSTALLED,
                  std::nullopt, Live::kInstalled, false},
        CrashCase{"FirstInstallBetweenTheRemovals", Scenario::kFirstInstall, "cleanup.marker_removed",
                  InstallOutcome::INSTALLED, std::nullopt, Live::kInstalled, false},
        CrashCase{"FirstInstallCommitTimedOut", Scenario::kFirstInstall, "", InstallOutcome::STAGED, std::nullopt,
                  Live::kNone, true, false, Then::kNothing, Commit::kTimesOut},
        CrashCase{"FirstInstallLiveAppearedFromElsewhere", Scenario::kFirstInstall, "promotion.marker",
                  InstallOutcome::UNKNOWN_COMMIT, CustodyFailure::RECORD_CHANGED, Live::kThird, true, true,
                  Then::kLiveReplaced},
        // An erase is finished by start-up from every step after its intent.
        CrashCase{"EraseAfterTheIntent", Scenario::kErase, "erase.intent", InstallOutcome::DISCARDED, std::nullopt,
                  Live::kNone, false},
        CrashCase{"EraseAfterStagingWasDeleted", Scenario::kErase, "erase.staging_deleted", InstallOutcome::DISCARDED,
                  std::nullopt, Live::kNone, false},
        CrashCase{"EraseAfterTheLiveEntryWasDeleted", Scenario::kErase, "erase.live_deleted", InstallOutcome::DISCARDED,
                  std::nullopt, Live::kNone, false},
        CrashCase{"EraseAfterTheFilesWereRemoved", Scenario::kErase, "erase.files_removed", InstallOutcome::DISCARDED,
                  std::nullopt, Live::kNone, false},
        CrashCase{"EraseAfterTheKeyWasDeleted", Scenario::kErase, "erase.key_deleted", InstallOutcome::DISCARDED,
                  std::nullopt, Live::kNone, false},
        CrashCase{"EraseFinished", Scenario::kErase, "erase.finished", InstallOutcome::DISCARDED, std::nullopt,
                  Live::kNone, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::custody
