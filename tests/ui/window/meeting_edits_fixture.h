// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "api/session/token_store.h"
#include "core/config/app_config.h"
#include "core/error.h"
#include "core/uuid7.h"
#include "net/curl_transport.h"
#include "notes/account_bound_notes_reader.h"
#include "sealing/account_mode_latch.h"
#include "storage/encrypted_meeting_store.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"
#include "sync/production_content_reads.h"
#include "ui/meeting/meeting_page.h"
#include "ui/meeting/speaker_name_prompt.h"
#include "ui/window/meeting_edits/meeting_edits_controller.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {

namespace fb = test_support::fake_backend;

// The window as the edits see it: its session client behind a lock (the
// queue's thread reads its boundary), and every effect recorded.
class RecordingEditsHost final : public MeetingEditsHost {
 public:
  meeting::MeetingPage* meeting_page() override { return page; }
  bool protection_mutations_blocked() override { return read_only; }
  bool content_blocked() override { return blocked; }
  std::optional<std::string> cache_owner_id() override { return owner; }
  std::uint64_t protection_generation() override { return generation; }
  std::shared_ptr<api::ElvarinClient> ensure_client() override { return client(); }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override {
    std::shared_ptr<api::ElvarinClient> session = client();
    return session ? std::make_shared<api::ElvarinClient>(session->clone_for_thread()) : nullptr;
  }
  std::optional<sealing::FieldAuthority> history_transport_authority() override { return authority; }
  NotesEligibility notes_generation_eligibility() override { return eligibility; }
  MutationQueue* mutation_queue() override { return queue; }
  void start_sync() override { ++syncs; }
  void refresh_history() override { ++history_refreshes; }
  void show_toast(const std::string& text) override { toasts.push_back(text); }
  void sync_auth_state() override { ++auth_syncs; }
  void dispatch_custody_restore(const std::string& account_id) override { custody_restores.push_back(account_id); }
  bool refresh_styles_from_server(const std::string&, StylesRefreshed) override { return false; }

  std::shared_ptr<api::ElvarinClient> client() {
    std::lock_guard lock(mutex);
    return session;
  }
  void set_client(std::shared_ptr<api::ElvarinClient> client) {
    std::lock_guard lock(mutex);
    session = std::move(client);
  }

  meeting::MeetingPage* page = nullptr;
  MutationQueue* queue = nullptr;
  bool read_only = false;
  bool blocked = false;
  std::optional<std::string> owner;
  std::uint64_t generation = 7;
  std::optional<sealing::FieldAuthority> authority = sealing::FieldAuthority::PLAINTEXT_AFFIRMED;
  NotesEligibility eligibility{true, {}};
  int syncs = 0;
  int history_refreshes = 0;
  int auth_syncs = 0;
  std::vector<std::string> toasts;
  std::vector<std::string> custody_restores;

 private:
  std::mutex mutex;
  std::shared_ptr<api::ElvarinClient> session;
};

// The real encrypted store whose meeting saves fail on demand, as a full
// disk would.
class SaveFaultStore final : public storage::MeetingStore {
 public:
  explicit SaveFaultStore(std::shared_ptr<storage::MeetingStore> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> fail_saves{false};

  void save(const core::Meeting& meeting) override {
    if (fail_saves.load()) throw core::OSError("No space left on device", 28);
    inner_->save(meeting);
  }
  std::optional<core::Meeting> get(std::string_view id) override { return inner_->get(id); }
  std::vector<core::Meeting> list() override { return inner_->list(); }
  void delete_meeting(std::string_view id) override { inner_->delete_meeting(id); }
  void set_flagged(std::string_view id, bool flagged) override { inner_->set_flagged(id, flagged); }
  void set_folder(std::string_view id, const std::optional<std::string>& folder) override {
    inner_->set_folder(id, folder);
  }
  void set_trashed(std::string_view id, const std::optional<std::string>& at) override { inner_->set_trashed(id, at); }
  std::vector<core::Folder> list_folders() override { return inner_->list_folders(); }
  core::Folder create_folder(std::string_view name) override { return inner_->create_folder(name); }
  void save_folder(const core::Folder& folder) override { inner_->save_folder(folder); }
  bool save_folder_if_newer(const core::Folder& folder, bool recover_corrupt) override {
    return inner_->save_folder_if_newer(folder, recover_corrupt);
  }
  void rename_folder(std::string_view id, std::string_view name) override { inner_->rename_folder(id, name); }
  void delete_folder(std::string_view id) override { inner_->delete_folder(id); }

 private:
  std::shared_ptr<storage::MeetingStore> inner_;
};

// Answers the rename dialog with a fixed name.
class FixedNamePrompt final : public meeting::SpeakerNamePrompt {
 public:
  std::optional<QString> ask(QWidget*, const QString&) override { return answer; }
  std::optional<QString> answer = QStringLiteral("Alice");
};

// Holds a backend route's answer until the test opens it.
class Gate {
 public:
  void wait_open() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// The seeded account signed in against a running fake backend, one
// meeting on the server and in a real encrypted store, shown on a real
// meeting page whose hooks reach the controller.
class MeetingEditsTest : public ::testing::Test {
 protected:
  static constexpr const char* kAccount = fb::AccountStore::kSeededId;

  void SetUp() override {
    ui_app();
    backend.start();
    config.data_dir = (temp.path() / "data").string();
    std::filesystem::create_directories(config.data_dir);
    config.server_url = backend.base_url();
    config.cache_owner_id = kAccount;
    fence = std::make_shared<window_logic::AccountFence>(config, false);
    store = std::make_shared<SaveFaultStore>(std::make_shared<storage::EncryptedMeetingStore>(*vault, config.data_dir));
    host.owner = kAccount;
    host.set_client(make_client());
    host.queue = &queue;
    backend.state().content().set_polls_to_finish(1);

    meeting_id = core::uuid7();
    api::content_routes(*host.client())
        .create_meeting(
            {meeting_id, "2026-03-05T14:07:00+00:00", "microphone", std::string("Budget review"), true, true});
    store->save(local_meeting());
  }

  void TearDown() override {
    queue.shutdown();
    if (controller_) {
      for (int i = 0; i < 2000 && controller_->notes_in_flight(); ++i) QTest::qWait(5);
    }
    for (int i = 0; i < 2000 && queue.thread_handle() != nullptr; ++i) QTest::qWait(5);
    page_.reset();
    controller_.reset();
    backend.stop();
  }

  std::shared_ptr<api::ElvarinClient> make_client() {
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    options.authority = [](std::uint64_t boundary) {
      return sealing::AuthoritySnapshot{std::string(kAccount), sealing::FieldAuthority::PLAINTEXT_AFFIRMED, boundary};
    };
    return std::make_shared<api::ElvarinClient>(std::move(options));
  }

  core::Meeting local_meeting() const {
    core::Meeting meeting;
    meeting.id = meeting_id;
    meeting.title = "Budget review";
    meeting.started_at = "2026-03-05T14:07:00";
    meeting.ended_at = "2026-03-05T15:09:30";
    meeting.source = "microphone";
    meeting.notes_mode = "cloud";
    meeting.transcript.segments = {core::Segment("Speaker 1", 0, 1, "The budget is due Friday."),
                                   core::Segment("Speaker 2", 5, 6, "Agreed.")};
    meeting.transcript.duration = 6;
    return meeting;
  }

  MeetingEditsServices services() {
    MeetingEditsServices built;
    built.fence = fence;
    built.store = store;
    built.credential_boundary = [this]() -> std::optional<std::uint64_t> {
      const std::shared_ptr<api::ElvarinClient> client = host.client();
      if (!client) return std::nullopt;
      return client->credential_boundary();
    };
    built.title_writer = title_writer;
    // The account-bound reads over this test's own latch: a mode another
    // test latched for the seeded account in the process's latch stays there.
    built.notes_reader = [latch = latch](api::ElvarinClient& client, const std::string& account_id) {
      sync::ContentReadsOptions options;
      options.account_id = account_id;
      options.latch = latch.get();
      return notes::account_bound_notes_reader(client, std::move(options));
    };
    built.notes_options.poll_interval = notes::Seconds(0.01);
    built.data_dir = config.data_dir;
    built.read_cached_styles = style_reader;
    return built;
  }

  MeetingEditsController& controller() {
    if (!controller_) {
      controller_ = std::make_unique<MeetingEditsController>(host, services());
      meeting::MeetingPageHooks hooks;
      hooks.commit_title = [this] { controller_->commit_title(); };
      hooks.speaker_renamed = [this](core::Meeting& meeting, meeting::MeetingPageHooks::RenameCompletion done) {
        controller_->on_speaker_renamed(meeting, std::move(done));
      };
      hooks.regenerate_notes = [this] { controller_->regenerate_notes(); };
      hooks.meeting_style_activated = [this](int index) { controller_->on_meeting_style_activated(index); };
      hooks.protection_mutations_blocked = [this] { return host.read_only; };
      hooks.content_blocked = [this] { return host.blocked; };
      page_ = std::make_unique<meeting::MeetingPage>(std::move(hooks), prompt);
      host.page = page_.get();
    }
    return *controller_;
  }

  meeting::MeetingPage& open(std::optional<core::Meeting> meeting = std::nullopt) {
    controller();
    page_->show_meeting(meeting ? *meeting : *store->get(meeting_id));
    controller_->meeting_opened();
    EXPECT_TRUE(wait_for_styles());
    return *page_;
  }
  // The picker's cache read answered.
  bool wait_for_styles() {
    return wait_until([this] { return !controller_->styles_reading(); });
  }

  // Types a title and finishes the edit as Return does.
  void type_title(const QString& text) {
    page_->title_edit()->setText(text);
    page_->title_edit()->setModified(true);
    Q_EMIT page_->title_edit()->editingFinished();
  }

  bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 4000; ++i) {
      if (done()) return true;
      QTest::qWait(5);
    }
    return done();
  }
  bool wait_for_edits() {
    return wait_until([this] { return page_->mutation_jobs_in_flight() == 0; });
  }
  bool wait_for_toast(const std::string& text) {
    return wait_until([&] { return std::find(host.toasts.begin(), host.toasts.end(), text) != host.toasts.end(); });
  }

  // The sign-out's effect on the fence and the session.
  void sign_out() {
    std::lock_guard lock(fence->lock());
    config.cache_owner_id.reset();
    host.owner.reset();
    host.set_client(nullptr);
    ++host.generation;
  }

  std::vector<fb::RecordedRequest> patches() { return backend.requests_to("PATCH", "/v1/meetings/" + meeting_id); }
  core::Meeting stored() { return *store->get(meeting_id); }

  test_support::TempDir temp;
  std::shared_ptr<sealing::AccountModeLatch> latch =
      std::make_shared<sealing::AccountModeLatch>(temp.path() / "Elvarin.AccountMode");
  fb::FakeBackend backend;
  core::AppConfig config;
  std::shared_ptr<test_support::FaultVault> vault = std::make_shared<test_support::FaultVault>();
  std::shared_ptr<window_logic::AccountFence> fence;
  std::shared_ptr<SaveFaultStore> store;
  RecordingEditsHost host;
  MutationQueue queue;
  std::shared_ptr<FixedNamePrompt> prompt = std::make_shared<FixedNamePrompt>();
  std::function<sync::TitleWriteOutcome(api::ElvarinClient&, std::string_view, std::string_view, std::string_view,
                                        std::uint64_t)>
      title_writer;
  // The picker's cache read; null: the cache in the data folder.
  std::function<std::vector<storage::NoteStyle>()> style_reader;
  std::string meeting_id;
  std::unique_ptr<MeetingEditsController> controller_;
  std::unique_ptr<meeting::MeetingPage> page_;
};

}  // namespace elvarin::ui
