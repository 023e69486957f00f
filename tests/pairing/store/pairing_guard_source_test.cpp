// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_guard_source.h"

#include <gtest/gtest.h>

#include <memory>

#include "custody/custody_operation_guard.h"
#include "pairing_store_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

using GuardSourceTest = PairingStoreTest;

TEST_F(GuardSourceTest, GuardSeesPairingActivityFromTheStoredRows) {
  const auto factory = pairing_guard_factory(
      [this] { return std::shared_ptr<PairingSessionSecrets>(std::shared_ptr<void>(), &store()); });
  custody::CustodyOperationGuard guard = custody::default_operation_guard().with_secrets(factory);
  struct Case {
    std::string name;
    std::function<void()> step;
    custody::PairingActivity activity;
  };
  const std::vector<Case> cases = {
      {"no folder", [] {}, custody::PairingActivity::CLEAR},
      {"live session", [&] { store().save(make_record()); }, custody::PairingActivity::ACTIVE},
      {"ended",
       [&] {
         store().write_tombstone({kAccount, kSession, PairingOutcome::CANCELLED, kNow});
       },
       custody::PairingActivity::CLEAR},
      {"unreadable row", [&] { write_file(file(".json"), "{"); }, custody::PairingActivity::UNCERTAIN},
  };
  for (const Case& c : cases) {
    c.step();
    EXPECT_EQ(guard.persisted_pairing_activity(kAccount), c.activity) << c.name;
  }
  // The guard only reads: nothing it saw was latched or rewritten.
  EXPECT_EQ(read_file(file(".json")), "{");
}

TEST_F(GuardSourceTest, PassedDeadlineIsReadWithoutBeingLatched) {
  store().save(make_record());
  wall_ = kNow + 601;
  monotonic_ = kMonotonicNow + 601;
  PairingGuardSource source(std::shared_ptr<PairingSessionSecrets>(std::shared_ptr<void>(), &store()));
  const custody::PairingRow row = source.read_row(kAccount, kSession);
  EXPECT_EQ(row.phase, "created");
  EXPECT_EQ(row.wall_deadline, kNow + 600);
  EXPECT_EQ(store().row(kAccount, kSession)->phase, RowPhase::CREATED);
  EXPECT_EQ(failure_of([&] { source.read_row(kAccount, kOtherSession); }), "missing");
}

}  // namespace
}  // namespace elvarin::pairing
