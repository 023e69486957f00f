// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "history_test_support.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui::history {

// A meeting whose only searchable text is its title.
inline core::Meeting titled(std::string id, std::string started_at, std::string title) {
  core::Meeting meeting = storage::make_meeting(std::move(id), std::move(started_at), std::move(title));
  meeting.transcript.segments.clear();
  return meeting;
}

// The History view over the real encrypted store, talking to the fake
// backend through a real client, for the seeded account.
class BackendHistoryFixture : public HistoryFixture {
 protected:
  void SetUp() override {
    backend.start();
    const auto seeded = backend.accounts().seeded();
    account = seeded.id;
    context = binding(account);
    auto tokens = std::make_shared<api::InMemoryTokenStore>(api::TokenPair{
        seeded.tokens.access_token, seeded.tokens.refresh_token, std::chrono::seconds(seeded.tokens.expires_in)});
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = tokens;
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    options.authority = [this](std::uint64_t boundary) {
      return sealing::AuthoritySnapshot{account, client_authority, boundary};
    };
    owned_client = std::make_unique<api::ElvarinClient>(std::move(options));
    client = owned_client.get();
  }

  void TearDown() override {
    if (view) {
      view->shutdown();
      EXPECT_TRUE(thread_testing::pump_until([this] { return !threads_running(); }));
      view.reset();
    }
    thread_testing::drain_events();
    backend.stop();
  }

  bool threads_running() const {
    for (QThread* thread : view->findChildren<QThread*>()) {
      if (thread->isRunning()) return true;
    }
    return false;
  }

  // Providers of a signed-in account in `mode`, its pass gate open.
  HistoryProviders account_providers() {
    HistoryProviders p = providers();
    p.cache_owner = [this] { return std::optional<std::string>(account); };
    p.content_mode = [this] { return history_logic::ContentModeReply{account, mode}; };
    p.cloud_pass_gate = [this](const std::string&) { return gate_open; };
    p.question = [this](const HistoryQuestion& question, std::function<void(bool)> answer) {
      questions.push_back(question);
      answer(answer_yes);
    };
    p.folder_name = [this](const QString& title, const QString& prefill,
                           std::function<void(std::optional<QString>)> answer) {
      name_dialogs.emplace_back(title, prefill);
      answer(typed_name);
    };
    return p;
  }

  void open_view(HistoryProviders p) {
    view = make_view(std::move(p));
    ASSERT_TRUE(thread_testing::pump_until([this] { return !view->history_load_in_flight(); }));
  }

  // A meeting the server holds for the account (not cached here).
  void put_on_server(const std::string& id, const std::string& title, std::optional<std::string> folder = {},
                     bool flagged = false) {
    core::json::Value meeting = core::json::Value::object();
    meeting["id"] = id;
    meeting["title"] = title;
    meeting["started_at"] = "2026-03-09T09:00:00+00:00";
    meeting["ended_at"] = nullptr;
    meeting["source"] = "desktop";
    meeting["transcript_status"] = "final";
    meeting["notes_status"] = "none";
    meeting["speaker_renames"] = core::json::Value::object();
    meeting["folder_id"] = folder ? core::json::Value(*folder) : core::json::Value();
    meeting["flagged"] = flagged;
    meeting["deleted_at"] = nullptr;
    meeting["created_at"] = "2026-03-09T09:00:00+00:00";
    meeting["updated_at"] = "2026-03-09T09:00:00+00:00";
    backend.state().meetings().insert(account, meeting);
  }

  // Fires the debounce timer when it runs and waits for every pass.
  void fire_search() {
    if (view->search_timer()->isActive()) {
      view->search_timer()->stop();
      view->start_cloud_search();
    }
    ASSERT_TRUE(thread_testing::pump_until([this] { return view->search_passes_in_flight() == 0; }));
  }

  void wait_for_edits() {
    ASSERT_TRUE(thread_testing::pump_until(
        [this] { return view->mutation_jobs_in_flight() == 0 && !view->history_load_in_flight(); }));
  }

  std::size_t searches() const { return backend.requests_to("GET", "/v1/search").size(); }

  test_support::fake_backend::FakeBackend backend;
  std::unique_ptr<api::ElvarinClient> owned_client;
  std::unique_ptr<HistoryView> view;
  std::string account;
  sealing::ContentMode mode = sealing::ContentMode::PLAINTEXT;
  // What the client's egress guard lets go.
  sealing::FieldAuthority client_authority = sealing::FieldAuthority::PLAINTEXT_AFFIRMED;
  bool gate_open = true;
  bool answer_yes = true;
  std::optional<QString> typed_name;
  std::vector<HistoryQuestion> questions;
  std::vector<std::pair<QString, QString>> name_dialogs;
};

}  // namespace elvarin::ui::history
