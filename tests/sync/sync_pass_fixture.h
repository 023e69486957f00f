// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/session/device_credential.h"
#include "api/session/token_store.h"
#include "core/config/app_config.h"
#include "net/curl_transport.h"
#include "security/in_memory_vault.h"
#include "security/policy_persistence_marker.h"
#include "storage/encrypted_meeting_store.h"
#include "storage/note_style_cache.h"
#include "storage/vocabulary_cache.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/sync_routes.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "sync/sync_coordinator.h"

namespace elvarin::sync {

namespace fb = test_support::fake_backend;
using test_support::raised;

inline constexpr const char* kAccount = fb::AccountStore::kSeededId;

// One signed-in account on a running fake backend, a real encrypted store,
// note-style and vocabulary caches in a private data folder, and a real
// config.json whose saves can be made to fail.
class SyncPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncCoordinator::reset_process_flags_for_tests();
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

    store = std::make_unique<storage::EncryptedMeetingStore>(*vault, data_dir());
    styles = std::make_unique<storage::NoteStyleStore>(data_dir());
    vocabulary = std::make_unique<storage::VocabularyStore>(data_dir());
    config.data_dir = data_dir().string();
    config.server_url = backend.base_url();
    config.device_id = "device-1";
  }
  void TearDown() override { backend.stop(); }

  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  std::filesystem::path config_path() const { return temp_.path() / "config.json"; }

  // What a fresh process would read back.
  core::AppConfig saved_config() const { return core::AppConfig::load(config_path()); }

  SyncCollaborators collaborators() {
    SyncCollaborators c;
    c.vocabulary_store = vocabulary.get();
    c.device_store = &device_store;
    c.wipe_local_content = [this] {
      ++wipes;
      if (fail_wipe) throw core::RuntimeError("The cache could not be erased.");
      store->wipe_local_data();
    };
    c.finish_remote_wipe = [this](bool completed) { finished_wipes.push_back(completed); };
    c.policy_marker = &marker;
    c.save_config = [this](const core::AppConfig& record) {
      ++save_attempts;
      if (save_attempts > saves_before_failure)
        throw core::OSError("The configuration folder is not writable.", EACCES);
      record.save(config_path());
    };
    c.general_warning = [this](std::string_view line) { warnings.emplace_back(line); };
    c.host_name = [] { return std::string("desk-7"); };
    c.build_version = [this] { return version; };
    return c;
  }

  std::int64_t run_pass(SyncCollaborators c) {
    SyncCoordinator coordinator(*client, *store, *styles, config, std::move(c));
    try {
      const std::int64_t applied = coordinator.sync_all();
      last_stage = coordinator.diagnostic_stage;
      fenced = coordinator.fenced_meeting_ids;
      remote_wipe = coordinator.diagnostic_remote_wipe;
      return applied;
    } catch (...) {
      last_stage = coordinator.diagnostic_stage;
      throw;
    }
  }
  std::int64_t run_pass() { return run_pass(collaborators()); }

  void seed_meeting(const core::json::Value& meeting) {
    ASSERT_TRUE(backend.state().meetings().insert(kAccount, meeting));
  }
  std::vector<std::string> local_ids() {
    std::vector<std::string> ids;
    for (const auto& meeting : store->list()) ids.push_back(meeting.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  void make_managed(core::json::Value policy_members = core::json::Value::object()) {
    backend.accounts().auth().with([&](fb::AuthLedger::Data& data) {
      core::json::Value policy{{"sso_required", false},
                               {"mfa_required", false},
                               {"allow_export", false},
                               {"require_app_lock", true},
                               {"external_sharing", "organization"},
                               {"participant_notification_required", true},
                               {"transcript_retention_days", 30},
                               {"notes_retention_days", nullptr},
                               {"trash_retention_days", 30},
                               {"offline_access_days", 7},
                               {"customer_content_training_allowed", false},
                               {"updated_at", "2025-01-02T03:04:05+00:00"}};
      for (const auto& [key, value] : policy_members.items()) policy[key] = value;
      data.policies[kAccount] = core::json::Value{
          {"managed", true}, {"organization_id", "org-1"}, {"organization_name", "Northwind"}, {"policy", policy}};
    });
  }

  test_support::TempDir temp_;
  fb::FakeBackend backend;
  std::shared_ptr<security::InMemoryVault> vault = std::make_shared<security::InMemoryVault>();
  std::unique_ptr<api::ElvarinClient> client;
  std::unique_ptr<storage::EncryptedMeetingStore> store;
  std::unique_ptr<storage::NoteStyleStore> styles;
  std::unique_ptr<storage::VocabularyStore> vocabulary;
  api::DeviceCredentialStore device_store{vault};
  security::PolicyPersistenceMarker marker{vault};
  core::AppConfig config;
  std::string version = "2.1.0";

  int wipes = 0;
  bool fail_wipe = false;
  std::vector<bool> finished_wipes;
  int save_attempts = 0;
  int saves_before_failure = 1 << 30;
  std::vector<std::string> warnings;
  SyncStage last_stage = SyncStage::kUnknown;
  std::vector<std::string> fenced;
  bool remote_wipe = false;

 private:
  std::shared_ptr<api::InMemoryTokenStore> tokens_;
};

}  // namespace elvarin::sync
