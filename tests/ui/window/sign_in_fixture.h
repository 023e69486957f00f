// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/session/keyring_token_store.h"
#include "app/browser_sign_in/loopback_callback_listener.h"
#include "core/config/app_config.h"
#include "net/curl_transport.h"
#include "net/loopback_raw_client.h"
#include "support/default_window_hosts.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"
#include "ui/window/sign_in/sign_in_controller.h"
#include "ui/window/sign_in/sign_in_dialog.h"
#include "ui/window/sign_in/sign_in_prompts.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {

// Answers every box and prompt of a sign-in from the test's script and
// records what was shown.
class ScriptedPrompts final : public SignInPrompts {
 public:
  struct Box {
    std::string kind;  // "information" or "warning"
    std::string title;
    std::string text;
    friend bool operator==(const Box&, const Box&) = default;
    friend void PrintTo(const Box& box, std::ostream* out) { *out << box.kind << " " << box.title << ": " << box.text; }
  };

  // Fills the dialog and clicks; absent: the dialog is rejected.
  std::function<void(SignInDialog&)> dialog_script;
  // One answer per prompt; none left cancels it.
  std::deque<std::string> codes;
  // Rewrites each answer as it is typed (to read an e-mailed code then).
  std::function<std::string(const std::string& code)> code_filter;
  std::vector<Box> boxes;
  std::vector<std::string> prompt_titles;
  std::vector<std::optional<QString>> prompt_bodies;

  bool run_dialog(SignInDialog& dialog) override {
    if (dialog_script) dialog_script(dialog);
    return dialog.result() == QDialog::Accepted;
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"information", title.toStdString(), text.toStdString()});
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"warning", title.toStdString(), text.toStdString()});
  }
  TextPromptAnswer text_prompt(QWidget*, const QString& title, const QString&, QLineEdit::EchoMode,
                               const std::optional<QString>& body) override {
    prompt_titles.push_back(title.toStdString());
    prompt_bodies.push_back(body);
    if (codes.empty()) return {{}, false};
    std::string code = codes.front();
    codes.pop_front();
    if (code_filter) code = code_filter(code);
    return {QString::fromStdString(code), true};
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const Box& box : boxes) out.push_back(box.title);
    return out;
  }
};

// The window side of a sign-in: the configuration in a temporary folder,
// the vault, and every hook recorded by name.
class CountingSignInHost final : public test_support::DefaultSignInHost {
 public:
  core::AppConfig& config() override { return config_; }
  bool save_config(const core::AppConfig& record) override {
    ++saves;
    record.save(config_path);
    return true;
  }
  std::shared_ptr<security::KeyVault> credential_vault() override { return vault; }
  api::ClientOptions client_options() override {
    api::ClientOptions options;
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    return options;
  }
  void revoke_sensitive_dialogs() override { calls.push_back("revoke_sensitive_dialogs"); }
  void set_cache_boundary_pending(bool pending) override { boundary_pending = pending; }
  void wipe_local_content() override {
    calls.push_back("wipe_local_content");
    if (wipe_fails) throw core::RuntimeError("The cache could not be erased.");
  }
  void install_client(std::shared_ptr<api::ElvarinClient> client) override {
    calls.push_back("install_client");
    installed = std::move(client);
  }
  void forget_transport_authorities() override { calls.push_back("forget_transport_authorities"); }
  void sync_auth_state() override { calls.push_back("sync_auth_state"); }
  void refresh_access_gate() override { calls.push_back("refresh_access_gate"); }
  void reset_key_status() override { calls.push_back("reset_key_status"); }
  void release_custody_reconciliation() override { calls.push_back("release_custody_reconciliation"); }
  void start_custody_reconcile() override { calls.push_back("start_custody_reconcile"); }
  void start_content_mode_refresh() override { calls.push_back("start_content_mode_refresh"); }
  void start_sync() override { calls.push_back("start_sync"); }
  void offer_recording_recovery_after(std::chrono::milliseconds delay) override {
    calls.push_back("offer_recording_recovery_after " + std::to_string(delay.count()));
  }
  void show_toast(const std::string& text) override { toasts.push_back(text); }

  core::AppConfig config_;
  std::filesystem::path config_path;
  std::shared_ptr<test_support::FaultVault> vault = std::make_shared<test_support::FaultVault>();
  std::vector<std::string> calls;
  std::vector<std::string> toasts;
  std::shared_ptr<api::ElvarinClient> installed;
  bool boundary_pending = false;
  bool wipe_fails = false;
  int saves = 0;
};

// Plays the person's browser: reads the provider's code from the address
// the flow opens and comes back to the loopback listener with real GETs.
class TestBrowser final : public api::BrowserLauncher {
 public:
  explicit TestBrowser(test_support::fake_backend::FakeBackend& backend) : backend_(backend) {}

  // Replaces what comes back: given (state, code), the callback query.
  std::function<std::string(const std::string& state, const std::string& code)> query =
      [](const std::string& state, const std::string& code) { return "state=" + state + "&code=" + code; };
  // Runs instead of coming back at all, when set.
  std::function<bool()> instead;
  // Runs once the browser came back.
  std::function<void()> after;
  std::vector<int> statuses;

  bool open_url(std::string_view url) override {
    if (instead) return instead();
    const std::string address(url);
    const std::string state = parameter(address, "state");
    const std::string code = parameter(address, "test_code");
    const std::string redirect = backend_.accounts().auth().with(
        [&](test_support::fake_backend::AuthLedger::Data& data) { return data.browser_flows.at(state).redirect_uri; });
    const auto colon = redirect.rfind(':');
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(colon + 1)));
    statuses.push_back(test_support::http_get(port, "/auth/callback?" + query(state, code)).status);
    if (after) after();
    return true;
  }

  static std::string parameter(const std::string& url, const std::string& name) {
    const auto at = url.find(name + "=");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 1;
    return url.substr(start, url.find('&', start) - start);
  }

 private:
  test_support::fake_backend::FakeBackend& backend_;
};

// A sign-in over the fake backend with scripted prompts and a real token
// store in the test vault.
class SignInTest : public ::testing::Test {
 protected:
  SignInTest() {
    backend_.start();
    host_.config_.data_dir = (temp_.path() / "data").string();
    host_.config_.server_url = backend_.base_url();
    host_.config_path = temp_.path() / "config.json";
    browser_ = std::make_shared<TestBrowser>(backend_);
    auto prompts = std::make_unique<ScriptedPrompts>();
    prompts_ = prompts.get();
    SignInController::Options options;
    options.prompts = std::move(prompts);
    options.browser = {std::make_shared<app::LoopbackCallbackListenerFactory>(), browser_};
    controller_ = std::make_unique<SignInController>(&window_, host_, std::move(options));
  }
  ~SignInTest() override {
    controller_.reset();
    backend_.stop();
  }

  // The dialog filled and one button clicked.
  void choose(const std::string& email, const std::string& password, QPushButton* SignInDialog::*button) {
    prompts_->dialog_script = [=](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(email));
      dialog.password_field->setText(QString::fromStdString(password));
      if (button == &SignInDialog::sso_button) dialog.more_options_button->click();
      (dialog.*button)->click();
    };
  }
  void sign_in_with_password(const std::string& email, const std::string& password) {
    choose(email, password, &SignInDialog::sign_in_button);
  }

  std::optional<api::TokenPair> stored_tokens() { return api::KeyringTokenStore(host_.vault).load(); }
  std::size_t requests_to(std::string_view path) const { return backend_.requests_to("POST", path).size(); }

  // Runs the event loop until `done` holds; bounded.
  static bool process_until(const std::function<bool()>& done) {
    // qWait sleeps between rounds, so the bound is time, not an empty queue.
    for (int round = 0; round < 2000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  // The application must exist before the window member.
  bool app_ready_ = (ui_app(), true);
  test_support::TempDir temp_;
  test_support::fake_backend::FakeBackend backend_;
  CountingSignInHost host_;
  QWidget window_;
  std::shared_ptr<TestBrowser> browser_;
  ScriptedPrompts* prompts_ = nullptr;
  std::unique_ptr<SignInController> controller_;
};

}  // namespace elvarin::ui
