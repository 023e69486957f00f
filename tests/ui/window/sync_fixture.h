// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/device_routes.h"
#include "api/session/device_credential.h"
#include "api/session/token_store.h"
#include "audio/journal/recording_journal_manager.h"
#include "core/config/app_config.h"
#include "core/diagnostics/runtime_logging.h"
#include "net/curl_transport.h"
#include "sealing/account_mode_latch.h"
#include "security/in_memory_vault.h"
#include "storage/encrypted_meeting_store.h"
#include "support/default_window_hosts.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/sync_routes.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"
#include "sync/sync_coordinator.h"
#include "ui/window/main_window_save_order.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {

namespace fb = test_support::fake_backend;
// The token pair, the cache owner, the latch and the server-side records all use this one id. Data
// inserted under another id would not belong to the signed-in account.
inline constexpr const char* kAccount = fb::AccountStore::kSeededId;

// The window as the controller sees it: a session while the token store
// holds a pair, and a record of every effect asked of it.
class RecordingSyncHost : public test_support::DefaultSyncHost {
 public:
  // Only a reference is kept, so the client must outlive the host.
  explicit RecordingSyncHost(api::ElvarinClient& client) : client_(client) {}

  bool shutdown_in_progress() override { return shutdown; }
  bool update_launch_in_progress() override { return update_launch; }
  bool credential_vault_failure_latched() override { return vault_failure; }
  void capture_credential_vault_failure() override { ++vault_failures_captured; }
  bool restore_verifying() override { return verifying; }
  bool restore_reservation_blocks() override { return reservation_blocks; }
  bool protection_gate_open() override { return gate_open; }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override {
    // A signed-out window has no client to give. Clearing the session flag is how a test sends the
    // controller down the device-credential path.
    if (!session) return nullptr;
    // Each call hands out a separate clone, so a pass does not share the client object that the
    // fixture uses on the GUI thread.
    return std::make_shared<api::ElvarinClient>(client_.clone_for_thread());
  }
  std::shared_ptr<sealing::ContentModeProvider> content_mode_provider() override { return provider; }
  // This can only end a session, never begin one: a test that cleared the flag stays signed out
  // even though the store still holds tokens.
  void sync_auth_state() override { session = session && client_.token_store()->load().has_value(); }
  bool signed_in() override { return session; }
  void clear_account_content() override { ++scrubs; }
  void start_content_mode_refresh_retry_only() override { ++content_mode_refreshes; }
  bool history_showing() override { return history_page; }
  void refresh_history() override { ++history_refreshes; }
  void reload_settings_caches() override { ++settings_reloads; }
  void content_released() override { ++content_releases; }
  void show_toast(const std::string& text) override { toasts.push_back(text); }
  void set_record_status_tool_tip(const QString& tool_tip) override { tool_tips.push_back(tool_tip.toStdString()); }
  // Only refreshes that follow a failed sync are counted, so a refresh after a good pass leaves
  // the number alone.
  void refresh_access_gate(bool sync_failed) override { failed_gate_refreshes += sync_failed ? 1 : 0; }
  // Both lists grow together, so entries at the same index come from the same call.
  void apply_merged_policy(const core::Policy& policy, bool app_lock_newly_forced) override {
    policies.push_back(policy);
    newly_forced.push_back(app_lock_newly_forced);
  }

  std::shared_ptr<sealing::ContentModeProvider> provider;
  // The defaults describe a window that admits a full sync: nothing blocks, the gate is open and a
  // session exists. A test changes only what it is about.
  bool shutdown = false;
  bool update_launch = false;
  bool vault_failure = false;
  bool verifying = false;
  bool reservation_blocks = false;
  bool gate_open = true;
  bool session = true;
  bool history_page = false;
  int vault_failures_captured = 0;
  int scrubs = 0;
  int content_mode_refreshes = 0;
  int history_refreshes = 0;
  int settings_reloads = 0;
  int content_releases = 0;
  int failed_gate_refreshes = 0;
  std::vector<std::string> toasts;
  std::vector<std::string> tool_tips;
  std::vector<core::Policy> policies;
  std::vector<bool> newly_forced;

 private:
  api::ElvarinClient& client_;
};

// The seeded account signed in against a running fake backend, a real
// encrypted store, caches and journals in a private data folder, a real
// config.json, and the runtime log read back record by record.
class SyncControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs the application object before the event loop and the controller are used.
    ui_app();
    // These flags and the logging setup belong to the process, not the fixture, so an earlier test
    // in the same run could leave them set.
    sync::SyncCoordinator::reset_process_flags_for_tests();
    core::diagnostics::reset_runtime_logging_for_tests();
    core::diagnostics::RuntimeLogOptions log;
    // The log goes into this test's own folder, where events() reads it, so records of other tests
    // cannot mix in.
    log.folder = temp_.path() / "logs";
    log.app_version = "1.0.0";
    ASSERT_TRUE(core::diagnostics::configure_runtime_logging(log));

    // Started before its address is read for the client options and the config below.
    backend.start();
    const auto tokens = backend.accounts().seeded().tokens;
    tokens_ = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = tokens_;
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    client = std::make_unique<api::ElvarinClient>(std::move(options));
    // The host refers to the client, which therefore has to exist first.
    host = std::make_unique<RecordingSyncHost>(*client);

    std::filesystem::create_directories(data_dir());
    config.data_dir = data_dir().string();
    config.server_url = backend.base_url();
    config.device_id = "device-1";
    config.cache_owner_id = kAccount;
    // Written once up front so that a load finds a complete file even before the first pass saves.
    config.save(config_path());
    const core::json::Value body{{"account_id", kAccount}, {"content_mode", "plaintext"}, {"sealing_enabled", false}};
    // The latch gets its answer from this function instead of the server, so setup settles the
    // account as plaintext without a request.
    latch.refresh(kAccount, [body](const std::string&) { return body; });

    store = std::make_shared<storage::EncryptedMeetingStore>(*vault, data_dir());
    audio::JournalManagerOptions journal_options;
    // Asks for no free-space reserve, so results do not depend on how full the disk is.
    journal_options.minimum_free_bytes = 0;
    journals = std::make_shared<audio::RecordingJournalManager>(data_dir(), *vault, journal_options);
    fence = std::make_shared<window_logic::AccountFence>(config, false);
  }
  void TearDown() override {
    // The controller goes first, while the backend, the store and the log it uses still exist. The
    // log is reset last, before the temporary folder is removed with the fixture's members.
    controller_.reset();
    backend.stop();
    core::diagnostics::reset_runtime_logging_for_tests();
  }

  // Built on first use, so a test can still replace the host or prepare the config and vault
  // beforehand. Later calls return the same object, and the host must not be replaced after that.
  SyncController& controller() {
    if (!controller_) {
      SyncServices services;
      // The controller works on the fixture's own record, which is how tests see the cursor and
      // policy fields change.
      services.config = &config;
      services.fence = fence;
      services.vault = vault;
      services.store = store;
      services.journals = journals;
      services.transport = [] { return std::make_unique<net::CurlTransport>(); };
      // Ordered as the window orders its saves.
      save_order = std::make_shared<ConfigSaveOrder>([this](const core::AppConfig& record) {
        // The limit is read at each save, so a test may set it at any time. With a limit of 1,
        // attempt 1 is written (1 > 1 is false) and attempt 2 throws before touching the file.
        if (++save_attempts > saves_before_failure)
          throw core::OSError("The configuration folder is not writable.", EACCES);
        record.save(config_path());
      });
      // The GUI thread is captured when the services are built, and each save picks its route by
      // comparing threads. The order object is captured by value, so the function keeps it alive
      // on its own.
      services.save_config = [order = save_order, gui = QThread::currentThread()](const core::AppConfig& record) {
        if (QThread::currentThread() == gui) {
          (void)order->save(order->take_place(), record);
        } else {
          (void)order->save_on_worker(record);
        }
      };
      services.save_pass_config = [this](const ConfigSaveOrder::Merge& merge) {
        // Looked up at each save, so the hook can be set after the controller exists. It runs
        // before the merge, so changes it makes to the config come ahead of the write.
        if (before_pass_save) before_pass_save();
        save_order->save_merged(merge);
        // Read back from disk, not copied from memory, to show what was really written. A merge
        // that throws adds no entry.
        on_disk_after_pass_saves.push_back(core::AppConfig::load(config_path()));
      };
      services.pass_saves_ended = [this] { save_order->merged_saves_ended(); };
      services.load_policy = [] { return core::Policy{}; };
      // Uses the latch that setup already filled, so a pass starts with a known content mode.
      services.compose_seams = sync::ComposeSeams{&latch, {}};
      controller_ = std::make_unique<SyncController>(*host, std::move(services));
      // The count comes from the controller's own signal, and the wait below depends on it.
      QObject::connect(controller_.get(), &SyncController::pass_released, [this] { ++released; });
    }
    return *controller_;
  }

  // Runs the GUI thread until `count` passes have been released in all.
  void wait_released(int count) {
    // Bounded: a pass that never ends fails the test instead of hanging it.
    (void)QTest::qWaitFor([&] { return released >= count; }, 120000);
    // Equality catches extra passes as well as missing ones: waiting for 1 fails if a second pass
    // has already been released. A failure here returns from this helper only, and the test body
    // carries on.
    ASSERT_EQ(released, count);
  }

  // A registered device with one queued remote wipe.
  void queue_wipe() {
    // The registration is a real request to the backend, and the pipeline lives only as long as
    // that call.
    const api::DeviceRegistration registration = [&] {
      api::AccountClientPipeline pipeline(*client);
      return api::DeviceRoutes(pipeline).register_device(config.device_id, std::nullopt, "2.1.0");
    }();
    // Saved under the same vault the controller reads, so a signed-out poll can find it.
    api::DeviceCredentialStore(vault).save(api::DeviceCredential(registration.device_id, registration.control_token));
    // Matches the version just sent to the server, so the local record and the registration agree.
    config.device_registered_app_version = "2.1.0";
    backend.accounts().auth().with([&](fb::AuthLedger::Data& data) {
      // The command is tied to the registered device, and its id is the one in the path that
      // acks() counts.
      data.commands.push_back(fb::AuthLedger::Command{"cmd-1", config.device_id, "pending", std::nullopt});
    });
    // Forgets the registration traffic, so later request counts cover only what the passes send.
    backend.clear_requests();
  }
  std::size_t acks() { return backend.requests_to("POST", "/v1/device-control/commands/cmd-1/ack").size(); }

  // Only the two arguments vary between tests. The change is made on the server side and reaches
  // the window when a pass fetches it.
  void make_managed(bool allow_export, bool require_app_lock) {
    backend.accounts().auth().with([&](fb::AuthLedger::Data& data) {
      const core::json::Value policy{{"sso_required", false},
                                     {"mfa_required", false},
                                     {"allow_export", allow_export},
                                     {"require_app_lock", require_app_lock},
                                     {"external_sharing", "organization"},
                                     {"participant_notification_required", true},
                                     {"transcript_retention_days", 30},
                                     {"notes_retention_days", nullptr},
                                     {"trash_retention_days", 30},
                                     {"offline_access_days", 7},
                                     {"customer_content_training_allowed", false},
                                     {"updated_at", "2025-01-02T03:04:05+00:00"}};
      data.policies[kAccount] = core::json::Value{
          {"managed", true}, {"organization_id", "org-1"}, {"organization_name", "Northwind"}, {"policy", policy}};
    });
  }

  // The runtime records of one event, without the envelope.
  std::vector<nlohmann::json> events(const std::string& name) const {
    // The file is read from the start on every call, so the result holds all matching records so
    // far in log order, and back() is the newest. A log that does not exist yet gives an empty
    // list.
    std::vector<nlohmann::json> out;
    std::ifstream in(temp_.path() / "logs" / "desktop-runtime.jsonl");
    for (std::string line; std::getline(in, line);) {
      // A line that is not valid JSON throws and fails the test.
      auto record = nlohmann::json::parse(line);
      if (record.value("event", "") == name) out.push_back(std::move(record));
    }
    return out;
  }

  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  std::filesystem::path config_path() const { return temp_.path() / "config.json"; }

  // Declared first, so it is destroyed last, after the store and journals that work inside the
  // folder. The latch below also needs its path during construction.
  test_support::TempDir temp_;
  fb::FakeBackend backend;
  std::shared_ptr<test_support::FaultVault> vault = std::make_shared<test_support::FaultVault>();
  std::unique_ptr<api::ElvarinClient> client;
  // Declared after the client it refers to, so it is destroyed before it.
  std::unique_ptr<RecordingSyncHost> host;
  core::AppConfig config;
  sealing::AccountModeLatch latch{temp_.path() / "Elvarin.AccountMode"};
  std::shared_ptr<storage::EncryptedMeetingStore> store;
  std::shared_ptr<audio::RecordingJournalManager> journals;
  std::shared_ptr<window_logic::AccountFence> fence;
  // Null until controller() has run for the first time.
  std::shared_ptr<ConfigSaveOrder> save_order;
  // On the pass thread as each of its saves begins, under the account-data lock.
  std::function<void()> before_pass_save;
  // The file as each pass save left it; the pass thread's until it is released.
  std::vector<core::AppConfig> on_disk_after_pass_saves;
  // Counts every attempt, including those that throw.
  int save_attempts = 0;
  int saves_before_failure = 1 << 30;
  int released = 0;

 private:
  // Shared with the client, so a refresh or a sign-out made through the client changes this same
  // store.
  std::shared_ptr<api::InMemoryTokenStore> tokens_;
  std::unique_ptr<SyncController> controller_;
};

}  // namespace elvarin::ui
