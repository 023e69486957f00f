// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/quit/quit_actions.h"
#include "security/key_vault.h"

namespace elvarin::app {
namespace {

// Notes each drain in the order the quit asks for it.
class DrainRecordingVault final : public security::KeyVault {
 public:
  DrainRecordingVault(std::vector<std::string>& order, bool drains) : order_(order), drains_(drains) {}
  std::optional<security::SecureBytes> get_secret(std::string_view) override { return std::nullopt; }
  void set_secret(std::string_view, std::string_view) override {}
  void delete_secret(std::string_view) override {}
  bool drain(std::chrono::steady_clock::duration) override {
    order_.push_back("main");
    return drains_;
  }

 private:
  std::vector<std::string>& order_;
  bool drains_;
};

TEST(CredentialsDrainTest, TheMainVaultDrainsFirstThenTheCustodyVault) {
  for (const bool main_drains : {true, false}) {
    std::vector<std::string> order;
    const auto action =
        credentials_drain_action(std::make_shared<DrainRecordingVault>(order, main_drains),
                                 [&order](std::chrono::steady_clock::duration) { order.push_back("custody"); });
    ASSERT_TRUE(action);
    const auto coordinator = AcceptedQuitCoordinator::create();
    // The step's outcome is the main vault's; the custody drain runs either way.
    EXPECT_EQ(action(*coordinator), main_drains);
    EXPECT_EQ(order, (std::vector<std::string>{"main", "custody"}));
  }
}

TEST(CredentialsDrainTest, EitherDrainAloneStillRunsAndNeitherGivesNoAction) {
  std::vector<std::string> order;
  const auto custody_only =
      credentials_drain_action(nullptr, [&order](std::chrono::steady_clock::duration) { order.push_back("custody"); });
  ASSERT_TRUE(custody_only);
  EXPECT_TRUE(custody_only(*AcceptedQuitCoordinator::create()));
  EXPECT_EQ(order, std::vector<std::string>{"custody"});

  const auto main_only = credentials_drain_action(std::make_shared<DrainRecordingVault>(order, true), {});
  ASSERT_TRUE(main_only);
  EXPECT_TRUE(main_only(*AcceptedQuitCoordinator::create()));
  EXPECT_EQ(order, (std::vector<std::string>{"custody", "main"}));

  EXPECT_FALSE(credentials_drain_action(nullptr, {}));
}

}  // namespace
}  // namespace elvarin::app
