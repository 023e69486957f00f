// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Account, billing, preferences, policy, devices and deletion against the
// fake backend, over the real pipeline and libcurl.
#include <gtest/gtest.h>

#include <string>

#include "account_routes_backend_fixture.h"
#include "api/service_settings.h"

namespace elvarin::api {
namespace {

using Data = test_support::fake_backend::AuthLedger::Data;

using AccountBackendTest = RoutesBackendTest;

TEST_F(AccountBackendTest, BillingPreferencesAndPolicy) {
  sign_in();
  AccountRoutes routes(*pipeline);
  const auto billing = routes.billing();
  ASSERT_TRUE(billing);
  EXPECT_EQ(billing->plan_key, "pro");
  EXPECT_TRUE(routes.create_checkout("starter").starts_with("https://checkout." + std::string(kPaymentProviderDomain)));
  EXPECT_TRUE(routes.create_portal().starts_with("https://portal." + std::string(kPaymentProviderDomain)));

  EXPECT_EQ(routes.preferences().language, std::optional<std::string>("auto"));
  const AccountPreferences updated = routes.update_preferences("de", {"Elvarin", "Ada"});
  EXPECT_EQ(updated.vocabulary, (std::vector<std::string>{"Elvarin", "Ada"}));
  EXPECT_EQ(routes.preferences(), updated);
  EXPECT_EQ(routes.update_preferences(std::nullopt, {}).language, std::nullopt);

  EXPECT_FALSE(routes.effective_policy().managed);
}

TEST_F(AccountBackendTest, DeviceRegistrationAndControlOutliveTheSession) {
  sign_in();
  DeviceRoutes routes(*pipeline);
  const DeviceRegistration registration = routes.register_device("dev-1", "Ada's laptop", "1.0.0");
  EXPECT_EQ(registration.device_id, "dev-1");
  const DeviceCredential credential(registration.device_id, registration.control_token);
  ledger().with([](Data& data) { data.commands.push_back({"cmd-1", "dev-1", "pending", std::nullopt}); });

  AuthRoutes(*pipeline).logout();  // control keeps working without a user session
  const DeviceControlPoll poll = routes.poll_device_control(credential);
  ASSERT_EQ(poll.commands.size(), 1u);
  EXPECT_EQ(poll.commands[0].type, "remote_wipe");
  EXPECT_EQ(routes.acknowledge_device_command(credential, "cmd-1").status, "acknowledged");
  EXPECT_TRUE(routes.poll_device_control(credential).commands.empty());

  for (const auto& request : backend.requests()) {
    if (!request.path().starts_with("/v1/device-control/")) continue;
    EXPECT_EQ(request.header("Authorization"), "Device " + registration.control_token);
    EXPECT_EQ(request.header_count("Authorization"), 1u);
  }
  const auto forged = raised<ForbiddenError>([&] { routes.poll_device_control(DeviceCredential("dev-1", "forged")); });
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status(), 403);
}

TEST_F(AccountBackendTest, DeletionClearsTheSessionOnlyOnceConfirmed) {
  sign_in();
  AccountRoutes routes(*pipeline);
  backend.fail("DELETE", "/v1/account", test_support::fake_backend::Fault::problem(503, "provider_unavailable"));
  EXPECT_TRUE(raised<ProviderUnavailableError>([&] { routes.delete_account(); }));
  EXPECT_TRUE(store->load());
  EXPECT_EQ(boundary(), 1u);

  routes.delete_account();
  EXPECT_FALSE(store->load());
  EXPECT_EQ(boundary(), 2u);
  EXPECT_EQ(revision(), 2u);
  EXPECT_FALSE(backend.accounts().account(test_support::fake_backend::AccountStore::kSeededId));
}

TEST_F(AccountBackendTest, BillingFencedToAnOldSessionSendsNothing) {
  sign_in();
  const std::uint64_t old_boundary = boundary();
  sign_in();
  backend.clear_requests();
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { AccountRoutes(*pipeline).create_portal(old_boundary); }));
  EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace elvarin::api
