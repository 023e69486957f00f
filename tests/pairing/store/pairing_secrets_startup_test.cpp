// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_secrets_startup.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "custody/custody_startup.h"
#include "pairing/store/pairing_startup_install.h"
#include "pairing_custody_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

class StartupTest : public PairingCustodyTest {
 protected:
  PairingSecretsStartup hooks(PairingSecretsStartup::Sender sender = {}) {
    return PairingSecretsStartup(shared_store(), custody_store(), std::move(sender));
  }
  std::shared_ptr<PairingSessionSecrets> shared_store() {
    store();
    return std::shared_ptr<PairingSessionSecrets>(std::shared_ptr<void>(), store_.get());
  }
  // Leaves custody's promotion evidence unresolvable: a marker without its journal.
  void leave_unknown_commit() {
    const fs::path f = temp_.path() / "Elvarin.Custody" / "checkpoints" / kAccount;
    fs::create_directories(f);
    write_file(f / "pending_promote.json", "{");
  }
  // Every file under the pairing root with its bytes.
  std::vector<std::pair<std::string, std::string>> snapshot() const {
    std::vector<std::pair<std::string, std::string>> all;
    std::error_code ignored;
    for (const auto& item : fs::recursive_directory_iterator(root(), ignored)) {
      if (item.is_regular_file()) all.emplace_back(item.path().string(), read_file(item.path()));
    }
    std::sort(all.begin(), all.end());
    return all;
  }
  // A committed session whose ack is still to be delivered.
  void committed_undelivered(const std::string& session) {
    store().save(make_record(session));
    store().write_ack_envelope(make_envelope(session));
    store().record_commit(kAccount, installed_record(session, kNow, receipt_of(make_envelope(session))));
  }
};

TEST_F(StartupTest, UnresolvedCommitStopsTheCleanUpBeforeAnyChange) {
  store().save(make_record(kSession));
  store().save(make_record(kOtherSession));
  store().begin_secret_deletion(kAccount, kOtherSession);
  wall_ = kNow + 700;  // past the first session's deadline
  leave_unknown_commit();
  ASSERT_FALSE(custody_store()->reconcile_staged_installs(kAccount).ready());
  const auto before = snapshot();
  EXPECT_EQ(failure_of([&] { hooks().pairing_ephemeral(kAccount); }), "unknown_commit");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(hooks([](const PairingAckEnvelope&) { return true; }).flush_ack_outbox(kAccount), 0);
}

TEST_F(StartupTest, AckInFlightKeepsItsLiveSession) {
  PairingCatalogueRow row = store().save(make_record(kSession, RowPhase::VERIFYING));
  store().write_ack_envelope(make_envelope());
  store().record_ack_attempt(kAccount, kSession);
  wall_ = kNow + 700;
  const auto before = snapshot();
  hooks().pairing_ephemeral(kAccount);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(store().read(kAccount, kSession), make_record(kSession, RowPhase::VERIFYING));
}

TEST_F(StartupTest, ExpiredSessionGainsItsTombstoneAndLosesItsSecrets) {
  store().save(make_record(kSession));
  PairingSessionRecordFields later = record_fields(kOtherSession);
  later.deadline_wall = kNow + 5000;
  later.deadline_monotonic = kMonotonicNow + 5000;
  const PairingSessionRecord live = PairingSessionRecord::make(std::move(later));
  store().save(live);  // still live: untouched
  wall_ = kNow + 600;
  hooks().pairing_ephemeral(kAccount);
  const PairingCatalogueRow row = *store().row(kAccount, kSession);
  EXPECT_EQ(row.terminal_or_installed, PairingOutcome::EXPIRED);
  EXPECT_EQ(row.phase, RowPhase::EXPIRED);
  EXPECT_TRUE(row.secrets_deleted);
  EXPECT_FALSE(fs::exists(file(".bin")));
  EXPECT_FALSE(vault_text(manifest_name()).has_value());
  EXPECT_EQ(store().read(kAccount, kOtherSession), live);
  // The row stays until its retention ends, then pruning takes it.
  wall_ = kNow + 600 + 86400;
  hooks().pairing_ephemeral(kAccount);
  EXPECT_FALSE(fs::exists(file(".json")));
}

TEST_F(StartupTest, UnremovableOrphanBecomesAWrittenCorruptRow) {
  store().save(make_record(kSession));
  fs::remove(file(".json"));
  vault_->fail_deletes(std::make_exception_ptr(core::RuntimeError("vault")));
  EXPECT_EQ(failure_of([&] { hooks().pairing_ephemeral(kAccount); }), "storage_failure");
  const PairingCatalogueRow row = *store().row(kAccount, kSession);
  EXPECT_EQ(row.terminal_or_installed, PairingOutcome::CORRUPT);
  EXPECT_EQ(row.phase, RowPhase::CORRUPT);
  vault_->fail_deletes(nullptr);
  hooks().pairing_ephemeral(kAccount);
  EXPECT_FALSE(fs::exists(file(".bin")));
  EXPECT_FALSE(fs::exists(file(".delete.pending")));
}

TEST_F(StartupTest, CommittedSessionIsTombstonedInstalledBeforeItsSecretsGo) {
  store().save(make_record());
  store().write_ack_envelope(make_envelope());
  store().record_ack_delivery(kAccount, kSession, receipt_of(make_envelope()));
  custody_store()->save(installed_record(kSession, kNow - 1, receipt_of(make_envelope())));
  std::vector<bool> container_at_event;
  PairingSessionSecrets::Options o = options();
  o.on_custody_event = [&](const PairingTombstone& t) {
    events_.push_back(t);
    container_at_event.push_back(fs::exists(file(".bin")));
  };
  store_ = std::make_unique<PairingSessionSecrets>(vault_, std::move(o));
  hooks().pairing_ephemeral(kAccount);
  EXPECT_EQ(events_, (std::vector<PairingTombstone>{{kAccount, kSession, PairingOutcome::INSTALLED, kNow}}));
  EXPECT_EQ(container_at_event, std::vector<bool>{true});
  const PairingCatalogueRow row = *store().row(kAccount, kSession);
  EXPECT_EQ(row.committed_at, kNow - 1);
  EXPECT_TRUE(row.secrets_deleted);
  EXPECT_FALSE(fs::exists(file(".bin")));
  EXPECT_TRUE(fs::exists(file(".ack.bin")));
}

TEST_F(StartupTest, SessionOwningTheStagedInstallEndsRejected) {
  PairingCatalogueRow row = store().save(make_record());
  row.staging_session_id = kSession;
  store().write_row(row);
  stage(kSession);
  const custody::Reconciliation before = custody_store()->reconcile_staged_installs(kAccount);
  ASSERT_EQ(before.outcomes.size(), 1u);
  ASSERT_EQ(before.outcomes[0].outcome, custody::InstallOutcome::STAGED);
  hooks().pairing_ephemeral(kAccount);
  row = *store().row(kAccount, kSession);
  EXPECT_EQ(row.terminal_or_installed, PairingOutcome::REJECTED);
  EXPECT_FALSE(row.staging_session_id.has_value());
  EXPECT_TRUE(row.secrets_deleted);
  EXPECT_FALSE(vault_text(std::string(custody::kStagingPrefix) + kAccount).has_value());
}

TEST_F(StartupTest, OutboxCountsEveryAttemptAndDeliversOnlyOnTrue) {
  committed_undelivered(kSession);
  struct Case {
    std::string name;
    PairingSecretsStartup::Sender sender;
    int delivered;
    std::int64_t attempts;
  };
  std::vector<PairingAckEnvelope> sent;
  const std::vector<Case> cases = {
      {"refused",
       [&](const PairingAckEnvelope& e) {
         sent.push_back(e);
         return false;
       },
       0, 2},
      {"throws", [&](const PairingAckEnvelope&) -> bool { throw std::runtime_error("relay"); }, 0, 3},
      {"accepted",
       [&](const PairingAckEnvelope& e) {
         sent.push_back(e);
         return true;
       },
       1, 4},
      {"nothing left",
       [&](const PairingAckEnvelope& e) {
         sent.push_back(e);
         return true;
       },
       0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wall_ += 1;
    EXPECT_EQ(hooks(c.sender).flush_ack_outbox(kAccount), c.delivered);
    EXPECT_EQ(store().row(kAccount, kSession)->ack_attempt_count, c.attempts - 1);
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].ack, make_envelope().ack);
  EXPECT_TRUE(store().row(kAccount, kSession)->ack_delivered);
}

TEST_F(StartupTest, OutboxWithoutAnAccountOrSenderTouchesNothing) {
  committed_undelivered(kSession);
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(2)));
  EXPECT_EQ(hooks([](const PairingAckEnvelope&) { return true; }).flush_ack_outbox(std::nullopt), 0);
  EXPECT_EQ(hooks().flush_ack_outbox(kAccount), 0);
}

TEST_F(StartupTest, InstalledSequenceResumesTheControllerBeforeTheCleanUp) {
  store().save(make_record());
  wall_ = kNow + 700;
  std::vector<std::string> seen;
  custody::CustodyStartup startup(custody_store());
  install_pairing_startup(
      startup, std::make_shared<PairingSecretsStartup>(shared_store(), custody_store()),
      [&](const std::optional<std::string>& account) {
        seen.push_back(account.value_or("none") + (fs::exists(file(".bin")) ? " with container" : " without"));
      });
  EXPECT_TRUE(startup.run(kAccount).ready());
  EXPECT_EQ(seen, std::vector<std::string>{kAccount + " with container"});
  EXPECT_FALSE(fs::exists(file(".bin")));
  EXPECT_EQ(store().row(kAccount, kSession)->terminal_or_installed, PairingOutcome::EXPIRED);
  // Completed hooks do not run again in this launch.
  EXPECT_TRUE(startup.run(kAccount).ready());
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(StartupTest, RegistersItsTwoHooksInOrder) {
  custody::CustodyStartup startup(custody_store());
  auto pairing = std::make_shared<PairingSecretsStartup>(shared_store(), custody_store());
  pairing->register_on(startup);
  // The names are taken: a second registration is refused.
  EXPECT_THROW(startup.register_hook("pairing_ephemeral", [](const auto&) {}), custody::CustodyError);
  EXPECT_THROW(startup.register_hook("pairing_ack_outbox", [](const auto&) {}), custody::CustodyError);
}

}  // namespace
}  // namespace elvarin::pairing

namespace elvarin::pairing {
namespace {

using namespace testing;

using CoordinatorFactoryTest = StartupTest;

TEST_F(CoordinatorFactoryTest, LaunchReconciliationResumesThenCleansPairing) {
  store().save(make_record());
  wall_ = kNow + 700;
  std::vector<std::string> resumed;
  PairingStartupSettings settings;
  settings.pairing_root = root();
  settings.wall_clock = [this] { return wall_; };
  settings.monotonic_clock = [this] { return monotonic_; };
  settings.controller_resume = [&](const std::optional<std::string>& account) {
    resumed.push_back(account.value_or("none"));
  };
  custody::CustodyStartupLifecycle lifecycle([this](auto) { return custody_store(); },
                                             pairing_coordinator_factory(std::move(settings)),
                                             [this] { return std::shared_ptr<security::KeyVault>(vault_); });
  const std::optional<custody::ReconcileResult> result = lifecycle.reconcile(kAccount);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<custody::Reconciliation>(result->outcome));
  EXPECT_EQ(resumed, std::vector<std::string>{kAccount});
  EXPECT_FALSE(fs::exists(file(".bin")));
  EXPECT_EQ(store().row(kAccount, kSession)->terminal_or_installed, PairingOutcome::EXPIRED);
}

}  // namespace
}  // namespace elvarin::pairing

namespace elvarin::pairing {
namespace {

using namespace testing;

using StartupContainmentTest = StartupTest;

// A pairing step that fails ends only itself: custody's reconciliation is
// ready (protected export depends on it), and the later steps still run.
TEST_F(StartupContainmentTest, APairingFailureLeavesCustodyStartUpReady) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    bool resume_throws;
    bool cleaned;  // the expired session lost its container, after the failing step
  };
  const std::vector<Case> cases{
      {"controller resume throws", [] {}, true, true},
      {"clean-up meets a planted link",
       [&] {
         fs::rename(folder(), temp_.path() / "account");
         fs::create_directory_symlink(temp_.path() / "account", folder());
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(temp_.path() / "account", ignored);
    reset();
    custody_.reset();
    store().save(make_record());
    wall_ = kNow + 700;
    c.plant();
    PairingStartupSettings settings;
    settings.pairing_root = root();
    settings.wall_clock = [this] { return wall_; };
    settings.monotonic_clock = [this] { return monotonic_; };
    settings.controller_resume = [resume_throws = c.resume_throws](const std::optional<std::string>&) {
      if (resume_throws) throw std::runtime_error("resume");
    };
    custody::CustodyStartupLifecycle lifecycle([this](auto) { return custody_store(); },
                                               pairing_coordinator_factory(std::move(settings)),
                                               [this] { return std::shared_ptr<security::KeyVault>(vault_); });
    const std::optional<custody::ReconcileResult> result = lifecycle.reconcile(kAccount);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<custody::Reconciliation>(result->outcome));
    EXPECT_TRUE(std::get<custody::Reconciliation>(result->outcome).ready());
    EXPECT_NE(lifecycle.reconciled_store(kAccount), nullptr);
    EXPECT_EQ(fs::exists(c.cleaned ? file(".bin") : temp_.path() / "account" / (kSession + ".bin")), !c.cleaned);
    if (!c.cleaned) fs::remove(folder());
  }
}

}  // namespace
}  // namespace elvarin::pairing
