// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A forked child runs one store operation and dies at one durable step (no
// clean-up, no destructors), for every step in turn; the parent then opens
// a fresh store over the same vault and folders and finds every row whole
// or absent, and the session in a state its operation allows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "custody/custody_store.h"
#include "pairing/store/pairing_secrets_startup.h"
#include "pairing_store_fixtures.h"
#include "support/child_process.h"
#include "support/file_vault.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

constexpr int kDied = 86;
constexpr int kMaxSteps = 64;

struct CrashCase {
  std::string name;
  // Run before the child, in the parent.
  std::function<void(PairingSessionSecrets&)> before;
  // The operation the child dies in.
  std::function<void(PairingSessionSecrets&)> operation;
  // What the parent must find afterwards (`finished`: the child ran to its end).
  std::function<void(PairingSessionSecrets&, bool finished)> check;
  // The wall clock of the child and of the checks.
  double wall = kNow;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

std::string outcome_of_read(PairingSessionSecrets& store) {
  try {
    const PairingSessionRecord record = store.read(kAccount, kSession);
    if (record == make_record(kSession, RowPhase::CREATED)) return "first";
    if (record == full_record()) return "second";
    return "other";
  } catch (const PairingSecretsError& error) {
    return std::string(to_token(error.code()));
  }
}

// The start-up clean-up over a custody store sharing the store's folders.
void clean_up(PairingSessionSecrets& store) {
  const fs::path base = store.root().parent_path();
  custody::CustodyStore::Options o;
  o.active_account = [] { return std::optional<std::string>(kAccount); };
  o.checkpoints_folder = base / "checkpoints";
  auto custody =
      std::make_shared<custody::CustodyStore>(std::make_shared<test_support::FileVault>(base / "vault"), std::move(o));
  PairingSecretsStartup(std::shared_ptr<PairingSessionSecrets>(std::shared_ptr<void>(), &store), custody)
      .pairing_ephemeral(kAccount);
}

class CrashPointTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  std::unique_ptr<PairingSessionSecrets> open(PairingFiles::CrashPoint crash_point = {}) {
    PairingSessionSecrets::Options o;
    o.pairing_root = temp_.path() / "pairing";
    o.wall_clock = [this] { return wall_; };
    o.monotonic_clock = [] { return kMonotonicNow; };
    o.crash_point = std::move(crash_point);
    return std::make_unique<PairingSessionSecrets>(std::make_shared<test_support::FileVault>(temp_.path() / "vault"),
                                                   std::move(o));
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& item : fs::recursive_directory_iterator(temp_.path() / "pairing", ignored)) {
      if (item.path().extension() == ".tmp") found.push_back(item.path().filename().string());
    }
    return found;
  }

  test_support::TempDir temp_;
  double wall_ = kNow;
};

TEST_P(CrashPointTest, EveryStepLeavesWholeRowsAndAnAllowedState) {
  const CrashCase& c = GetParam();
  bool finished = false;
  for (int step = 1; step <= kMaxSteps && !finished; ++step) {
    SCOPED_TRACE("dies at step " + std::to_string(step));
    std::error_code ignored;
    fs::remove_all(temp_.path() / "pairing", ignored);
    fs::remove_all(temp_.path() / "vault", ignored);
    wall_ = kNow;
    c.before(*open());
    wall_ = c.wall;
    const int status = test_support::run_in_child([&] {
      int seen = 0;
      const auto store = open([&](std::string_view) {
        if (++seen == step) ::_exit(kDied);
      });
      c.operation(*store);
      return 0;
    });
    ASSERT_TRUE(status == kDied || status == 0) << status;
    finished = status == 0;
    const auto store = open();
    EXPECT_EQ(failure_of([&] { store->row(kAccount, kSession); }), "none");
    c.check(*store, finished);
    // The next listing leaves no temporary of ours behind.
    EXPECT_EQ(failure_of([&] { store->catalogue(); }), "none");
    EXPECT_TRUE(temporaries().empty());
  }
  EXPECT_TRUE(finished) << "the operation never ran to its end";
}

std::vector<CrashCase> cases() {
  std::vector<CrashCase> all;
  all.push_back({"first_save", [](auto&) {}, [](auto& s) { s.save(make_record()); },
                 [](auto& s, bool finished) {
                   const std::string read = outcome_of_read(s);
                   // A row intent without its container is a session that ends as corrupt.
                   EXPECT_TRUE(read == "first" || read == "missing" || read == "corrupt") << read;
                   if (finished) {
                     EXPECT_EQ(read, "first");
                   }
                 }});
  all.push_back({"second_save", [](auto& s) { s.save(make_record()); }, [](auto& s) { s.save(full_record()); },
                 [](auto& s, bool finished) {
                   const std::string read = outcome_of_read(s);
                   EXPECT_TRUE(read == "first" || read == "second" || read == "corrupt") << read;
                   if (finished) {
                     EXPECT_EQ(read, "second");
                   }
                 }});
  all.push_back({"delete_secrets",
                 [](auto& s) {
                   s.save(make_record());
                   s.write_ack_envelope(make_envelope());
                 },
                 [](auto& s) { s.delete_secrets(kAccount, kSession); },
                 [](auto& s, bool) {
                   // Either nothing began, or the session stays blocked until a drain finishes it.
                   if (!s.intent(kAccount, kSession) && !s.row(kAccount, kSession)->secrets_deleted) {
                     EXPECT_EQ(outcome_of_read(s), "first");
                     return;
                   }
                   EXPECT_EQ(outcome_of_read(s), "deleted");
                   EXPECT_TRUE(s.drain_deletion_intents().empty());
                   EXPECT_FALSE(s.intent(kAccount, kSession));
                   EXPECT_TRUE(s.row(kAccount, kSession)->secrets_deleted);
                   EXPECT_TRUE(s.ack_envelope(kAccount, kSession).has_value());
                 }});
  all.push_back({"tombstone", [](auto& s) { s.save(make_record()); },
                 [](auto& s) {
                   s.write_tombstone({kAccount, kSession, PairingOutcome::MISMATCH, kNow});
                 },
                 [](auto& s, bool finished) {
                   const PairingCatalogueRow row = *s.row(kAccount, kSession);
                   EXPECT_EQ(row.tombstone_present, row.phase == RowPhase::TERMINAL);
                   if (finished) {
                     EXPECT_TRUE(row.tombstone_present);
                   }
                 }});
  all.push_back({"ack_envelope", [](auto& s) { s.save(make_record()); },
                 [](auto& s) { s.write_ack_envelope(make_envelope()); },
                 [](auto& s, bool finished) {
                   // A retry of the same envelope completes whatever the crash left.
                   EXPECT_EQ(failure_of([&] { s.write_ack_envelope(make_envelope()); }), "none");
                   EXPECT_EQ(s.ack_envelope(kAccount, kSession), make_envelope());
                   (void)finished;
                 }});
  all.push_back({"ack_envelope_rebuilt", [](auto& s) { s.save(make_record()); },
                 [](auto& s) { s.write_ack_envelope(make_envelope()); },
                 [](auto& s, bool) {
                   // The device reuses an envelope its row shows, and builds a
                   // new one (a later time) when the row shows none.
                   if (const auto recorded = s.ack_envelope(kAccount, kSession)) {
                     EXPECT_EQ(*recorded, make_envelope());
                     return;
                   }
                   EXPECT_EQ(failure_of([&] { s.write_ack_envelope(make_envelope(kSession, kNow + 5)); }), "none");
                   EXPECT_EQ(s.ack_envelope(kAccount, kSession), make_envelope(kSession, kNow + 5));
                 }});
  all.push_back({"prune",
                 [](auto& s) {
                   s.save(make_record());
                   s.write_ack_envelope(make_envelope());
                   s.write_tombstone({kAccount, kSession, PairingOutcome::CANCELLED, kNow - 90000});
                   s.delete_secrets(kAccount, kSession);
                 },
                 [](auto& s) { s.prune_retention(); },
                 [](auto& s, bool finished) {
                   // An interrupted pass is finished by the next clean-up: drain, then prune.
                   EXPECT_TRUE(s.drain_deletion_intents().empty());
                   s.prune_retention();
                   EXPECT_FALSE(s.row(kAccount, kSession).has_value());
                   EXPECT_FALSE(s.ack_envelope(kAccount, kSession).has_value());
                   (void)finished;
                 },
                 kNow + 2 * 86400});
  all.push_back({"start_up_clean_up",
                 [](auto& s) {
                   s.save(make_record());
                   s.save(make_record(kOtherSession));
                   s.begin_secret_deletion(kAccount, kOtherSession);
                 },
                 [](auto& s) { clean_up(s); },
                 [](auto& s, bool) {
                   clean_up(s);
                   const PairingCatalogueRow row = *s.row(kAccount, kSession);
                   EXPECT_EQ(row.terminal_or_installed, PairingOutcome::EXPIRED);
                   EXPECT_TRUE(row.secrets_deleted);
                   EXPECT_EQ(outcome_of_read(s), "expired");
                   EXPECT_FALSE(s.intent(kAccount, kOtherSession));
                 },
                 kNow + 601});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashPointTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::pairing
