// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/session/device_credential.h"
#include "api/session/token_store.h"
#include "core/config/app_config.h"
#include "core/notes.h"
#include "core/uuid7.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store.h"
#include "net/curl_transport.h"
#include "sealing/sealed_metadata_custody.h"
#include "security/in_memory_vault.h"
#include "security/policy_persistence_marker.h"
#include "storage/encrypted_meeting_store.h"
#include "storage/note_style_cache.h"
#include "storage/vocabulary_cache.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/sealed_content_routes.h"
#include "support/fake_backend/sync_routes.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "sync/compose_sync_coordinator.h"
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
  // GET /v1/me answers the seeded account under this id text.
  void answer_me_with_id(std::string id) {
    backend.route("GET", "/v1/me", [id = std::move(id)](const fb::RouteRequest&) {
      return fb::json_response(200, core::json::Value{{"id", id},
                                                      {"email", fb::AccountStore::kSeededEmail},
                                                      {"plan", "pro"},
                                                      {"minutes_used", 0},
                                                      {"minutes_included", 600},
                                                      {"period_ends_at", nullptr},
                                                      {"organization", nullptr},
                                                      {"sentry_client_reporting_enabled", false}});
    });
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

// A protected account already bound on this device: its custody record in
// a custody store over an in-memory vault, its latch settled in `mode`, and
// helpers that seal metadata and content to the record as the account's
// writer does.
class SealedAccountPassTest : public SyncPassTest {
 protected:
  static constexpr const char* kStarted = "2025-03-04T10:00:00+00:00";
  static constexpr const char* kEnded = "2025-03-04T11:00:00+00:00";
  static constexpr const char* kTranscript =
      R"({"status":"final","language":"en","duration":60.0,)"
      R"("segments":[{"speaker":"Speaker 1","start":0,"end":1,"text":"Sealed words"}]})";

  void SetUp() override {
    SyncPassTest::SetUp();
    config.cache_owner_id = kAccount;
    custody::CustodyRecordFields fields = custody::identity_fields();
    fields.account_id = kAccount;
    record_.emplace(custody::CustodyRecord::make(std::move(fields)));
    open_custody()->save(*record_);
    const core::json::Value body{{"account_id", kAccount}, {"content_mode", latch_mode()}, {"sealing_enabled", true}};
    latch_.refresh(kAccount, [body](const std::string&) { return body; });
  }
  // The mode the latch settles in (modes only rise, so it is fixed per fixture).
  virtual std::string_view latch_mode() const { return "sealed"; }

  std::unique_ptr<custody::CustodyStore> open_custody() {
    custody::CustodyStore::Options options;
    options.active_account = [] { return std::optional<std::string>(kAccount); };
    options.checkpoints_folder = temp_.path() / "checkpoints";
    return std::make_unique<custody::CustodyStore>(custody_vault_, std::move(options));
  }

  // An envelope of `obj` for the owner `id` (a meeting or a folder).
  core::json::Value seal(std::string_view obj, const std::string& id, std::string_view plaintext) const {
    core::json::Value ctx{{"v", 2},
                          {"id", id},
                          {"alg", "A256GCM"},
                          {"obj", obj},
                          {"wid", core::uuid7()},
                          {"acct", kAccount},
                          {"suite", "hpke-x25519-sha256-a256gcm"},
                          {"gen", 0},
                          {"mke", 0},
                          {"own", "personal"},
                          {"pep", 0}};
    return sealing::seal_envelope(std::as_bytes(std::span(plaintext)), ctx, *record_, custody::CustodyPurpose::RECOVERY,
                                  custody::kKeyId);
  }

  // A processed sealed meeting on the server: title and renames sealed (a
  // null title seals nothing), transcript and notes as the statuses say.
  core::json::Value sealed_row(const std::string& id, std::optional<std::string> title,
                               std::string_view transcript_status = "final",
                               std::string_view notes_status = "ready") const {
    core::json::Value row = fb::wire_meeting(id, std::nullopt, kStarted, transcript_status, notes_status);
    row["ended_at"] = kEnded;
    const auto facts = [](std::int64_t revision, std::string_view representation) {
      return core::json::Value{{"revision", revision}, {"representation", representation}};
    };
    row["content_state"] = core::json::Value{{"title", title ? facts(2, "sealed") : facts(0, "plaintext")},
                                             {"speaker_renames", facts(1, "sealed")}};
    if (title) row["title_envelope"] = seal("title", id, *title);
    row["speaker_renames_envelope"] = seal("speaker_renames", id, R"({"Speaker 1":"Ana"})");
    return row;
  }

  static std::string notes_document(std::string_view title, std::string_view summary) {
    core::Notes notes;
    notes.title = std::string(title);
    notes.summary = std::string(summary);
    return core::json::dump(
        core::json::Value{
            {"notes", notes.to_dict()}, {"model", "m-sealed"}, {"generated_at", "2025-03-04T11:05:00+00:00"}},
        core::json::compact_utf8());
  }

  void put_sealed(const std::string& id, std::string_view obj, const core::json::Value& envelope,
                  std::int64_t revision) {
    fb::sealed_content(backend.state()).put_sealed_object(kAccount, id, std::string(obj), envelope, revision);
  }
  // Sealed transcript and notes of the meeting on the server.
  void put_content(const std::string& id, std::string_view notes_title = "Notes title") {
    put_sealed(id, "transcript", seal("transcript", id, kTranscript), 4);
    put_sealed(id, "notes", seal("notes", id, notes_document(notes_title, "Sealed summary")), 5);
  }

  SyncCoordinator composed(SyncCollaborators c) {
    return compose_sync_coordinator(
        *client, *store, *styles, config, std::move(c), {}, nullptr,
        ComposeSeams{&latch_, std::make_shared<CustodyStoreRecords>([this] { return open_custody(); })});
  }
  SyncCoordinator composed() { return composed(collaborators()); }

  std::shared_ptr<security::InMemoryVault> custody_vault_ = std::make_shared<security::InMemoryVault>();
  sealing::AccountModeLatch latch_{temp_.path() / "Elvarin.AccountMode"};
  std::optional<custody::CustodyRecord> record_;
};

}  // namespace elvarin::sync
