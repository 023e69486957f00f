// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "core/config/app_config.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "support/temp_dir.h"
#include "ui/settings/settings_ports.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui::settings::testing {

// Every box, toast and browser trip, answered by the test.
class RecordingPrompts final : public SettingsPrompts {
 public:
  struct Box {
    std::string kind;
    QString title;
    QString text;
  };

  void information(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"information", title, text});
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"warning", title, text});
  }
  bool confirm(QWidget*, const QString& title, const QString& text, const QString&, const QString&) override {
    boxes.push_back({"confirm", title, text});
    return confirm_answer;
  }
  void toast(QWidget*, const QString& text) override { toasts.push_back(text); }
  bool open_url(const QUrl& url) override {
    opened.push_back(url);
    return browser_accepts;
  }

  std::vector<QString> titles() const {
    std::vector<QString> out;
    for (const auto& box : boxes) out.push_back(box.title);
    return out;
  }

  std::vector<Box> boxes;
  std::vector<QString> toasts;
  std::vector<QUrl> opened;
  bool confirm_answer = true;
  bool browser_accepts = true;
};

// Timers the test fires by hand. A ticker leaves the list when its owner
// destroys it, so firing after a dialog went touches nothing freed.
class ManualTickers final : public TickerFactory {
 public:
  class Manual;
  using Registry = std::vector<Manual*>;

  class Manual final : public Ticker {
   public:
    Manual(std::chrono::milliseconds interval, std::function<void()> fire, std::shared_ptr<Registry> registry)
        : interval(interval), fire(std::move(fire)), registry_(std::move(registry)) {
      registry_->push_back(this);
    }
    ~Manual() override { std::erase(*registry_, this); }
    void start() override { running = true; }
    void stop() override { running = false; }
    bool active() const override { return running; }

    std::chrono::milliseconds interval;
    std::function<void()> fire;
    bool running = false;

   private:
    std::shared_ptr<Registry> registry_;
  };

  std::unique_ptr<Ticker> make(std::chrono::milliseconds interval, bool, std::function<void()> fire) override {
    return std::make_unique<Manual>(interval, std::move(fire), made_);
  }

  // Fires every running ticker of that interval once; how many fired.
  int fire(std::chrono::milliseconds interval) {
    int fired = 0;
    const Registry now = *made_;
    for (Manual* ticker : now) {
      // A ticker an earlier one's firing destroyed is skipped.
      if (std::find(made_->begin(), made_->end(), ticker) == made_->end()) continue;
      if (ticker->interval == interval && ticker->running) {
        ticker->running =
            ticker->interval != std::chrono::milliseconds(1000) && ticker->interval != std::chrono::milliseconds(60000);
        ticker->fire();
        ++fired;
      }
    }
    return fired;
  }
  bool running(std::chrono::milliseconds interval) const {
    for (Manual* ticker : *made_) {
      if (ticker->interval == interval && ticker->running) return true;
    }
    return false;
  }

 private:
  // Shared with the tickers, which may outlive this factory.
  std::shared_ptr<Registry> made_ = std::make_shared<Registry>();
};

// A running fake backend, a client signed in to its seeded account and a
// private configuration and data folder.
class SettingsBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_testing::application();
    ::setenv("XDG_CONFIG_HOME", config_home.path().c_str(), 1);
    backend.start();
    config.data_dir = data_dir.path().string();
    config.server_url = backend.base_url();
    config.auth_email = test_support::fake_backend::AccountStore::kSeededEmail;
    config.cache_owner_id = test_support::fake_backend::AccountStore::kSeededId;
    client = make_client();
  }
  void TearDown() override { backend.stop(); }

  std::shared_ptr<api::ElvarinClient> make_client() {
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    return std::make_shared<api::ElvarinClient>(std::move(options));
  }

  // Makes the next configuration save fail: the file's place is a folder.
  void break_config_saves() {
    std::filesystem::remove(core::AppConfig::config_path());
    std::filesystem::create_directories(core::AppConfig::config_path());
    std::filesystem::create_directories(core::AppConfig::config_path() / "occupied");
  }

  std::size_t requests(std::string_view method, std::string_view path) const {
    return backend.requests_to(method, path).size();
  }

  test_support::TempDir config_home;
  test_support::TempDir data_dir;
  test_support::fake_backend::FakeBackend backend;
  core::AppConfig config;
  std::shared_ptr<api::ElvarinClient> client;
  RecordingPrompts prompts;
  ManualTickers tickers;
};

}  // namespace elvarin::ui::settings::testing
