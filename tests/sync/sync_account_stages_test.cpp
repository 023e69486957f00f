// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "api/routes/account_client_pipeline.h"
#include "api/routes/device_routes.h"
#include "api_errors/api_error.h"
#include "sync/classify.h"
#include "sync/sync_errors.h"
#include "sync_pass_fixture.h"

namespace elvarin::sync {
namespace {

using core::json::Value;

class AccountStagesTest : public SyncPassTest {
 protected:
  // The account is already the cache owner: no boundary wipe clears the device credential.
  void SetUp() override {
    SyncPassTest::SetUp();
    config.cache_owner_id = kAccount;
  }
  // A registered device with one queued remote wipe of the given status.
  std::string queue_wipe(const std::string& status = "pending") {
    const api::DeviceRegistration registration = [&] {
      api::AccountClientPipeline pipeline(*client);
      return api::DeviceRoutes(pipeline).register_device(config.device_id, std::nullopt, version);
    }();
    device_store.save(api::DeviceCredential(registration.device_id, registration.control_token));
    config.device_registered_app_version = version;
    backend.accounts().auth().with([&](fb::AuthLedger::Data& data) {
      data.commands.push_back(fb::AuthLedger::Command{"cmd-1", config.device_id, status, std::nullopt});
    });
    if (status != "pending") {
      // The stock poll lists pending commands only; this one lists every command.
      backend.route("POST", "/v1/device-control/poll", [](const fb::RouteRequest&) {
        Value command{{"id", "cmd-1"},
                      {"device_id", "device-1"},
                      {"type", "remote_wipe"},
                      {"status", "expired"},
                      {"reason", ""},
                      {"created_at", "2025-01-02T03:04:05+00:00"},
                      {"expires_at", "2025-01-03T03:04:05+00:00"},
                      {"acknowledged_at", nullptr}};
        return fb::json_response(200, Value{{"commands", Value::array({command})}, {"next_poll_seconds", 300}});
      });
    }
    backend.clear_requests();
    return registration.control_token;
  }
  std::size_t acks() { return backend.requests_to("POST", "/v1/device-control/commands/cmd-1/ack").size(); }
};

TEST_F(AccountStagesTest, ARemoteWipeIsEnforcedBeforeAnythingElseWhateverItsStatus) {
  make_managed();
  const std::string token = queue_wipe("expired");
  seed_meeting(fb::wire_meeting("m-1", "Kickoff"));
  EXPECT_EQ(run_pass(), 1);
  EXPECT_TRUE(remote_wipe);
  EXPECT_EQ(wipes, 1);
  EXPECT_EQ(finished_wipes, std::vector<bool>{true});
  EXPECT_FALSE(device_store.load());
  EXPECT_TRUE(backend.requests_to("GET", "/v1/sync").empty());
  EXPECT_TRUE(backend.requests_to("GET", "/v1/policy").empty());
  const auto ack = backend.requests_to("POST", "/v1/device-control/commands/cmd-1/ack");
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].header("Authorization"), "Device " + token);
}

TEST_F(AccountStagesTest, AFailedAcknowledgementKeepsTheCredentialAndTheNextPollWipesAgain) {
  make_managed();
  queue_wipe();
  backend.fail("POST", "/v1/device-control/commands/{command_id}/ack", fb::Fault::problem(503, "internal"));
  SyncCollaborators c = collaborators();
  c.control_only = true;
  EXPECT_TRUE(raised<api::ElvarinAPIError>([&] { run_pass(std::move(c)); }));
  EXPECT_EQ(wipes, 1);
  EXPECT_TRUE(device_store.load());

  SyncCollaborators again = collaborators();
  again.control_only = true;
  EXPECT_EQ(run_pass(std::move(again)), 1);
  EXPECT_EQ(wipes, 2);
  EXPECT_EQ(acks(), 2u);
  EXPECT_FALSE(device_store.load());
}

TEST_F(AccountStagesTest, AWipeWithoutItsCallbacksIsUnenforceable) {
  queue_wipe();
  SyncCollaborators c = collaborators();
  c.finish_remote_wipe = nullptr;
  const auto failure = raised<core::RuntimeError>([&] { run_pass(std::move(c)); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(std::string(failure->what()), kRemoteWipeUnenforceable);
  EXPECT_EQ(classify(*failure, last_stage).reason, "remote_wipe_unenforceable");
  EXPECT_EQ(wipes, 0);
  EXPECT_EQ(acks(), 0u);
}

TEST_F(AccountStagesTest, APollAnswered403VoidsTheCredentialAndThePassContinues) {
  device_store.save(api::DeviceCredential("device-1", "revoked-token"));
  run_pass();
  EXPECT_FALSE(device_store.load());
  EXPECT_EQ(backend.requests_to("GET", "/v1/sync").size(), 1u);
}

TEST_F(AccountStagesTest, AManagedPolicyIsCachedIncludingAnOfflineBan) {
  make_managed(Value{{"offline_access_days", 0}});
  run_pass();
  const core::AppConfig saved = saved_config();
  EXPECT_EQ(saved.organization_offline_access_days, 0);
  EXPECT_EQ(saved.organization_require_app_lock, true);
  EXPECT_EQ(saved.organization_transcript_retention_days, 30);
  EXPECT_EQ(saved.organization_name, "Northwind");
  EXPECT_TRUE(saved.organization_policy_checked_at);
  EXPECT_FALSE(marker.is_pending());
  // A managed device without a credential enrols, named after the computer.
  const auto register_requests = backend.requests_to("POST", "/v1/devices/register");
  ASSERT_EQ(register_requests.size(), 1u);
  const Value body = Value::parse(register_requests[0].body);
  EXPECT_EQ(body["name"], "desk-7");
  EXPECT_EQ(body["app_version"], version);
  EXPECT_TRUE(device_store.load());
  EXPECT_EQ(saved.device_registered_app_version, version);
}

TEST_F(AccountStagesTest, APolicyThatCannotBeSavedLeavesItsMarkerPending) {
  make_managed();
  saves_before_failure = 3;  // the two boundary saves and the baseline marker
  EXPECT_TRUE(raised<core::OSError>([&] { run_pass(); }));
  EXPECT_EQ(last_stage, SyncStage::kPolicy);
  EXPECT_TRUE(marker.is_pending());
  EXPECT_FALSE(saved_config().organization_name);
}

TEST_F(AccountStagesTest, NoPolicyMarkerFailsThePolicyStage) {
  SyncCollaborators c = collaborators();
  c.policy_marker = nullptr;
  const auto failure = raised<core::RuntimeError>([&] { run_pass(std::move(c)); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(std::string(failure->what()), kPolicyMarkerAbsent);
  EXPECT_EQ(classify(*failure, last_stage).reason, "policy_marker_absent");
}

struct RefreshCase {
  int status;
  bool retried_next_pass;
  friend void PrintTo(const RefreshCase& c, std::ostream* out) { *out << c.status; }
};

class RegistrationRefreshTest : public AccountStagesTest, public ::testing::WithParamInterface<RefreshCase> {};

// A refused refresh keeps the stored registration; only a lasting 4xx
// stops further refreshes in this process. The warning is written once.
TEST_P(RegistrationRefreshTest, ARefusedRefreshKeepsTheRegistration) {
  make_managed();
  queue_wipe();
  backend.accounts().auth().with([](fb::AuthLedger::Data& data) { data.commands.clear(); });
  version = "2.2.0";
  backend.fail("POST", "/v1/devices/register", fb::Fault::problem(GetParam().status, "internal"), fb::Times::kAlways);
  run_pass();
  run_pass();
  EXPECT_EQ(backend.requests_to("POST", "/v1/devices/register").size(), GetParam().retried_next_pass ? 2u : 1u);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], fmt::format(fmt::runtime(kRefreshRefusedWarning), GetParam().status));
  EXPECT_TRUE(device_store.load());
}

INSTANTIATE_TEST_SUITE_P(Status, RegistrationRefreshTest,
                         ::testing::Values(RefreshCase{400, false}, RefreshCase{429, true}, RefreshCase{503, true}),
                         [](const auto& info) { return fmt::format("status_{}", info.param.status); });

TEST_F(AccountStagesTest, AnUnmanagedAccountDropsItsCredential) {
  device_store.save(api::DeviceCredential("device-1", "old"));
  backend.route("POST", "/v1/device-control/poll", [](const fb::RouteRequest&) {
    return fb::json_response(200, Value{{"commands", Value::array()}, {"next_poll_seconds", 300}});
  });
  config.device_registered_app_version = "1.0.0";
  run_pass();
  EXPECT_FALSE(device_store.load());
  EXPECT_EQ(saved_config().device_registered_app_version, "");
}

// A read-only pass sends nothing but GETs: device control, a POST, is
// never polled, in the full pass as in the control-only one.
TEST_F(AccountStagesTest, AReadOnlyPassNeverPollsDeviceControl) {
  make_managed();
  queue_wipe();
  for (const bool control_only : {false, true}) {
    SCOPED_TRACE(control_only ? "control only" : "full pass");
    SyncCollaborators c = collaborators();
    c.read_only = true;
    c.control_only = control_only;
    EXPECT_NO_THROW(run_pass(std::move(c)));
    EXPECT_TRUE(backend.requests_to("POST", "/v1/device-control/poll").empty());
    EXPECT_FALSE(remote_wipe);
    EXPECT_EQ(wipes, 0);
    EXPECT_TRUE(device_store.load());
  }
}

// Policy cached while the account was managed goes once it no longer is.
TEST_F(AccountStagesTest, AnUnmanagedAccountDropsTheCachedPolicy) {
  make_managed(Value{{"offline_access_days", 0}, {"allow_export", false}});
  run_pass();
  ASSERT_EQ(saved_config().organization_name, "Northwind");
  backend.accounts().auth().with([](fb::AuthLedger::Data& data) { data.policies.erase(kAccount); });

  run_pass();
  for (const core::AppConfig& record : {config, saved_config()}) {
    EXPECT_EQ(record.organization_allow_export, std::nullopt);
    EXPECT_EQ(record.organization_require_app_lock, std::nullopt);
    EXPECT_EQ(record.organization_offline_access_days, std::nullopt);
    EXPECT_EQ(record.organization_transcript_retention_days, std::nullopt);
    EXPECT_EQ(record.organization_participant_notification_required, std::nullopt);
    EXPECT_EQ(record.organization_policy_checked_at, std::nullopt);
    EXPECT_EQ(record.organization_policy_checked_monotonic, std::nullopt);
    EXPECT_EQ(record.organization_policy_checked_boot_epoch, std::nullopt);
    EXPECT_EQ(record.organization_name, std::nullopt);
  }
  EXPECT_FALSE(marker.is_pending());
}

TEST_F(AccountStagesTest, PreferencesReplaceTheVocabularyAndAutoClearsTheLanguage) {
  backend.accounts().auth().with([](fb::AuthLedger::Data& data) {
    data.preferences[kAccount] =
        Value{{"language", "auto"}, {"vocabulary", Value::array({"Elvarin", "HPKE"})}, {"updated_at", "x"}};
  });
  run_pass();
  EXPECT_EQ(vocabulary->list(), (std::vector<std::string>{"Elvarin", "HPKE"}));
  EXPECT_EQ(config.language, std::nullopt);
}

}  // namespace
}  // namespace elvarin::sync
