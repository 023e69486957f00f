// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <string>

#include "account_routes_fake_pipeline.h"
#include "api/billing/billing_link.h"
#include "api/routes/account_routes.h"
#include "api/routes/device_routes.h"
#include "api/service_settings.h"

namespace elvarin::api {
namespace {

using Value = core::json::Value;

const Value kAccount = Value::object({{"id", "0190b5a8-7b1e-7c3d-9f00-000000000001"},
                                      {"email", "ada@example.com"},
                                      {"plan", "pro"},
                                      {"minutes_used", 1},
                                      {"minutes_included", 600},
                                      {"period_ends_at", nullptr}});

std::string link(std::string_view kind) {
  return "https://" + std::string(kind) + "." + std::string(kPaymentProviderDomain) + "/s/1";
}

TEST(AccountReadTest, RecordsTheBindingOfTheBoundaryReadUnder) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back(reply(200, kAccount));
  EXPECT_EQ(AccountRoutes(pipeline).me().email, "ada@example.com");
  ASSERT_TRUE(pipeline.binding);
  EXPECT_EQ(pipeline.binding->credential_boundary, 0u);
  EXPECT_EQ(pipeline.binding->account_id, std::optional<std::string>(kAccount["id"].get<std::string>()));
  EXPECT_EQ(pipeline.sent[0].method, "GET");
  EXPECT_EQ(pipeline.sent[0].path, "/v1/me");
  EXPECT_TRUE(pipeline.sent[0].authenticated);
}

TEST(AccountReadTest, SessionChangeDuringTheReadBindsNothing) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back([&](const SentRequest& sent) {
    pipeline.credential_state().clear_session(*pipeline.store);
    return Response{200, {}, kAccount.dump(), sent.route_cap};
  });
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { AccountRoutes(pipeline).me(); }));
  EXPECT_FALSE(pipeline.binding);
}

TEST(BillingRoutesTest, SnapshotIsFencedAndLenient) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back(reply(200, Value::object({{"plan_key", 5}})));
  EXPECT_FALSE(AccountRoutes(pipeline).billing().has_value());
  EXPECT_EQ(pipeline.sent[0].path, "/v1/billing");
  EXPECT_EQ(pipeline.sent[0].credential_boundary, std::optional<std::uint64_t>(0));
}

TEST(BillingRoutesTest, UnsupportedPlanIsRefusedBeforeSending) {
  for (const char* plan : {"enterprise", "", "Pro"}) {
    FakeRoutePipeline pipeline;
    const auto error = raised<core::ValueError>([&] { AccountRoutes(pipeline).create_checkout(plan); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Unsupported billing plan.");
    EXPECT_TRUE(pipeline.sent.empty());
  }
}

TEST(BillingRoutesTest, LinksAreValidatedForTheirKind) {
  FakeRoutePipeline pipeline;
  AccountRoutes routes(pipeline);
  pipeline.answers.push_back(reply(200, Value::object({{"url", link("checkout")}})));
  EXPECT_EQ(routes.create_checkout("starter"), link("checkout"));
  EXPECT_EQ(pipeline.sent[0].path, "/v1/billing/checkout");
  EXPECT_EQ(pipeline.sent[0].body(), R"({"plan_key":"starter"})");

  pipeline.answers.push_back(reply(200, Value::object({{"url", link("billing")}})));
  EXPECT_EQ(routes.create_portal(), link("billing"));
  EXPECT_EQ(pipeline.sent[1].path, "/v1/billing/portal");
  EXPECT_FALSE(pipeline.sent[1].json.has_value());

  for (const Value& answer : {Value::object({{"url", "https://evil.example/x"}}), Value::object({{"url", 5}}),
                              Value::object(), Value::array()}) {
    pipeline.answers.push_back(reply(200, answer));
    EXPECT_TRUE(raised<BillingURLRejected>([&] { routes.create_portal(); })) << answer.dump();
  }
}

TEST(BillingRoutesTest, SessionChangeBeforeTheLinkIsUsedIsStale) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back([&](const SentRequest& sent) {
    pipeline.credential_state().clear_session(*pipeline.store);
    return Response{200, {}, Value::object({{"url", link("checkout")}}).dump(), sent.route_cap};
  });
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { AccountRoutes(pipeline).create_checkout("pro"); }));
}

TEST(PreferencesRoutesTest, ReadAndReplace) {
  FakeRoutePipeline pipeline;
  AccountRoutes routes(pipeline);
  const Value stored = Value::object({{"language", "de"}, {"vocabulary", {"Elvarin"}}, {"updated_at", "t"}});
  pipeline.answers.push_back(reply(200, stored));
  EXPECT_EQ(routes.preferences().language, std::optional<std::string>("de"));
  pipeline.answers.push_back(reply(200, stored));
  routes.update_preferences(std::nullopt, {"Elvarin", "Ada"});
  EXPECT_EQ(pipeline.sent[1].method, "PATCH");
  EXPECT_EQ(pipeline.sent[1].path, "/v1/preferences");
  EXPECT_EQ(pipeline.sent[1].body(), R"({"language":null,"vocabulary":["Elvarin","Ada"]})");
}

TEST(DeletionTest, ConfirmedDeletionClearsTheSession) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back(reply_empty());
  AccountRoutes(pipeline).delete_account();
  EXPECT_EQ(pipeline.sent[0].method, "DELETE");
  EXPECT_EQ(pipeline.sent[0].path, "/v1/account");
  EXPECT_EQ(pipeline.sent[0].credential_boundary, std::optional<std::uint64_t>(0));
  EXPECT_EQ(pipeline.boundary(), 1u);
  EXPECT_EQ(pipeline.revision(), 1u);
  EXPECT_FALSE(pipeline.store->load().has_value());
}

TEST(DeletionTest, RefusedDeletionLeavesTheSession) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back(refuse_code(403, "forbidden"));
  EXPECT_TRUE(raised<ForbiddenError>([&] { AccountRoutes(pipeline).delete_account(); }));
  EXPECT_EQ(pipeline.boundary(), 0u);
  EXPECT_EQ(pipeline.store->load()->access_token, "acc-1");
}

TEST(DeletionTest, SessionChangedMeanwhileIsLeftAlone) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back([&](const SentRequest&) {
    pipeline.credential_state().clear_session(*pipeline.store);
    pipeline.store->save(TokenPair{"new", "new-ref", std::chrono::seconds(60)});
    return Response{204, {}, {}, {}};
  });
  AccountRoutes(pipeline).delete_account();
  EXPECT_EQ(pipeline.boundary(), 1u);
  EXPECT_EQ(pipeline.store->load()->access_token, "new");
}

TEST(DeviceRoutesTest, RegistrationSendsThePlatform) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back(reply(
      200,
      Value::object({{"device_id", "dev-1"}, {"control_token", "ctl"}, {"registered_at", "2025-01-01T00:00:00Z"}})));
  EXPECT_EQ(DeviceRoutes(pipeline).register_device("dev-1", std::nullopt, "1.2.3").control_token, "ctl");
  EXPECT_EQ(pipeline.sent[0].path, "/v1/devices/register");
  EXPECT_TRUE(pipeline.sent[0].authenticated);
  EXPECT_EQ(pipeline.sent[0].body(), R"({"device_id":"dev-1","platform":"windows","name":null,"app_version":"1.2.3"})");
}

TEST(DeviceRoutesTest, ControlUsesTheDeviceSchemeWithoutBearer) {
  FakeRoutePipeline pipeline;
  const DeviceCredential credential("dev-1", "ctl-token");
  DeviceRoutes routes(pipeline);
  pipeline.answers.push_back(reply(200, Value::object()));
  EXPECT_EQ(routes.poll_device_control(credential).next_poll_seconds, std::chrono::seconds(300));
  const Value command = Value::object({{"id", "c/1"},
                                       {"device_id", "dev-1"},
                                       {"type", "remote_wipe"},
                                       {"status", "acknowledged"},
                                       {"reason", ""},
                                       {"created_at", "a"},
                                       {"expires_at", "b"}});
  pipeline.answers.push_back(reply(200, command));
  EXPECT_EQ(routes.acknowledge_device_command(credential, "c/1").status, "acknowledged");

  ASSERT_EQ(pipeline.sent.size(), 2u);
  EXPECT_EQ(pipeline.sent[0].path, "/v1/device-control/poll");
  EXPECT_EQ(pipeline.sent[1].path, "/v1/device-control/commands/c%2F1/ack");
  for (const auto& sent : pipeline.sent) {
    EXPECT_EQ(sent.method, "POST");
    EXPECT_FALSE(sent.authenticated);
    EXPECT_FALSE(sent.json.has_value());
    ASSERT_EQ(sent.headers.size(), 1u);
    EXPECT_EQ(sent.headers[0].name, "Authorization");
    EXPECT_EQ(sent.headers[0].value, "Device ctl-token");
  }
}

}  // namespace
}  // namespace elvarin::api
