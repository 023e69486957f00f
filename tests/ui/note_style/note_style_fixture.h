// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QString>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "core/json/json.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/route_types.h"
#include "support/temp_dir.h"
#include "ui/note_style/create_note_style_view.h"
#include "ui_kit/thread_test_app.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui::note_style::testing {

using test_support::fake_backend::AccountStore;

// A window stand-in: a signed-in client against the in-process backend,
// a binding the test can move, and the admission wiring the window does.
class NoteStylePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_testing::application();
    backend.start();
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    client = std::make_shared<api::ElvarinClient>(std::move(options));
    binding = AccountBinding{AccountStore::kSeededId, backend.base_url()};
  }
  void TearDown() override {
    save_gate.open();
    if (view) {
      backend.release_stalls();
      EXPECT_TRUE(thread_testing::pump_until([&] { return !view->has_running_threads(); }));
      view.reset();
    }
    backend.stop();
  }

  CreateNoteStyleHooks hooks() {
    CreateNoteStyleHooks out;
    out.ensure_client = [this]() -> api::ElvarinClient* { return signed_in ? client.get() : nullptr; };
    out.account_data_lock = &lock;
    out.snapshot_account_binding = [this]() -> std::optional<AccountBinding> {
      std::lock_guard guard(state);
      return binding;
    };
    out.worker_binding_is_current = [this](const AccountBinding& candidate) {
      std::lock_guard guard(state);
      return binding && *binding == candidate;
    };
    out.cache_owner_id = [this]() -> std::optional<std::string> {
      std::lock_guard guard(state);
      return owner;
    };
    out.protection_generation = [this] { return generation.load(); };
    out.read_only_provider = [this] { return read_only.load(); };
    out.protected_provider = [this] { return protected_account.load(); };
    out.admission = admission;
    out.admission_refresh = [this] { refresh(); };
    return out;
  }

  // What the window's refresh does: the holder, then the page.
  void refresh() {
    std::optional<std::string> id;
    {
      std::lock_guard guard(state);
      id = owner;
    }
    admission->update(!read_only.load(), {id, generation.load()});
    if (view) view->admission_changed();
  }

  CreateNoteStyleView& make_view() {
    refresh();
    CreateNoteStylePorts ports;
    ports.toast = [this](QWidget*, const QString& text) { toasts.push_back(text); };
    ports.choose_files = [this](QWidget*, const QString&, const QString& filter) {
      filters.push_back(filter);
      if (while_choosing) while_choosing();
      return chooser_answer;
    };
    view = std::make_unique<CreateNoteStyleView>(hooks(), std::move(ports));
    QObject::connect(view.get(), &CreateNoteStyleView::style_saved,
                     [this](const QString& id) { saved_ids.push_back(id); });
    view->resize(800, 1200);
    view->show();
    return *view;
  }

  QString file(const std::string& relative, const std::string& text = "Action items first. Short bullets.") {
    const auto path = files.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return QString::fromStdString(path.string());
  }

  bool pump_until(const std::function<bool()>& done) { return thread_testing::pump_until(done); }
  bool settle() {
    return pump_until([&] { return !view->running() && !view->has_running_threads(); });
  }
  std::size_t requests(std::string_view method, std::string_view path) const {
    return backend.requests_to(method, path).size();
  }
  // Creates a draft from one file and waits for it.
  void draft_from(const QString& path) {
    view->add_files({path});
    view->create_button->click();
    ASSERT_TRUE(pump_until([&] { return view->has_draft() && !view->has_running_threads(); }));
  }

  // Saves wait inside the backend until the gate opens, then succeed.
  void gate_saves() {
    backend.route("POST", "/v1/note-styles", [this](const test_support::fake_backend::RouteRequest&) {
      ++saves_entered;
      (void)save_gate.wait();
      core::json::Value style = {
          {"id", "0190b5a8-7b1e-7c3d-9f00-0000000000aa"}, {"name", "Brief"},     {"instructions", "Short."},
          {"updated_at", "2026-01-01T00:00:00Z"},         {"is_default", false}, {"built_in", false}};
      return test_support::fake_backend::json_response(201, style);
    });
  }

  thread_testing::Gate save_gate;
  std::atomic<int> saves_entered{0};
  test_support::TempDir files;
  test_support::fake_backend::FakeBackend backend;
  std::shared_ptr<api::ElvarinClient> client;
  std::recursive_mutex lock;
  std::mutex state;
  std::optional<AccountBinding> binding;
  std::optional<std::string> owner = std::string(AccountStore::kSeededId);
  std::atomic<std::int64_t> generation{1};
  std::atomic<bool> read_only{false};
  std::atomic<bool> protected_account{false};
  bool signed_in = true;
  std::shared_ptr<NoteStyleAdmission> admission = std::make_shared<NoteStyleAdmission>();
  std::optional<QStringList> chooser_answer;
  std::function<void()> while_choosing;  // what happens while the chooser is open
  std::vector<QString> toasts;
  std::vector<QString> filters;
  std::vector<QString> saved_ids;
  std::unique_ptr<CreateNoteStyleView> view;
};

}  // namespace elvarin::ui::note_style::testing
