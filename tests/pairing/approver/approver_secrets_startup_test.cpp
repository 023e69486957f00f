// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_secrets_startup.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "approver_store_fixtures.h"
#include "custody/custody_startup.h"
#include "custody/custody_store.h"

namespace elvarin::pairing {
namespace {

using namespace testing;
using S = ApproverState;

TEST_F(ApproverStoreTest, TheStartUpHookFinishesWipesBeforeItScans) {
  store().save(std::nullopt, approver_row());
  store().save(std::nullopt, approver_row(S::DISCOVERED, kSession, kOtherAccount));
  store().begin_account_cleanup(kOtherAccount);
  auto shared = std::make_shared<ApproverSecrets>(vault_, options());

  std::optional<std::string> active;
  std::vector<ApproverScanEntry> scanned;
  int calls = 0;
  const ApproverSecretsStartup startup(
      shared, [&](const std::optional<std::string>& account, std::vector<ApproverScanEntry> rows) {
        ++calls;
        active = account;
        scanned = std::move(rows);
      });

  custody::CustodyStore::Options o;
  o.active_account = [] { return std::optional<std::string>(kAccount); };
  o.checkpoints_folder = temp_.path() / "Elvarin.Custody" / "checkpoints";
  custody::CustodyStartup custody(std::make_shared<custody::CustodyStore>(vault_, std::move(o)));
  startup.register_on(custody);
  custody.run(kAccount);

  EXPECT_EQ(calls, 1);
  EXPECT_EQ(active, kAccount);
  ASSERT_EQ(scanned.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ApproverRow>(scanned[0]));
  EXPECT_EQ(std::get<ApproverRow>(scanned[0]).account_id, kAccount);
  EXPECT_FALSE(fs::exists(folder(kOtherAccount) / ".wipe.pending"));
  EXPECT_EQ(approver_failure_of([&] { store().read(kOtherAccount, kSession); }), "deleted");
}

}  // namespace
}  // namespace elvarin::pairing
