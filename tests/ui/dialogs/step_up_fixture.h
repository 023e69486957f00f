// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/totp.h"
#include "ui/dialogs/step_up_dialog.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui::dialogs {

using test_support::fake_backend::AccountStore;
using thread_testing::pump_until;

inline std::string text_of(const QLabel* label) { return label->text().toStdString(); }

// The seeded account signed in on a running fake backend, with a real
// client over libcurl.
class StepUpBackendTest : public ::testing::Test {
 public:
  void SetUp() override {
    ui_app();
    backend.start();
    const auto tokens = backend.accounts().seeded().tokens;
    store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    client = make_client();
  }
  void TearDown() override {
    thread_testing::drain_events();
    // Every queue the test made has ended its thread before the server goes.
    EXPECT_TRUE(pump_until([] { return QCoreApplication::instance()->findChildren<TwoFactorQueue*>().isEmpty(); }));
    backend.stop();
  }

  std::shared_ptr<api::ElvarinClient> make_client(std::shared_ptr<api::ReauthenticationCoordinator> reauth = {}) {
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = store;
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    options.reauthentication = std::move(reauth);
    return std::make_shared<api::ElvarinClient>(std::move(options));
  }

  // Turns the authenticator on for the seeded account.
  void enable_authenticator() {
    backend.accounts().auth().with([&](auto& data) { data.security[AccountStore::kSeededId].totp_secret = secret; });
  }
  std::string current_code() {
    return backend.accounts().auth().with(
        [&](auto& data) { return test_support::fake_backend::totp_code(secret, data.now()); });
  }
  // Signs this device out: the boundary moves, the stored pair goes.
  void sign_out() { client->coordinator()->clear_session(*store); }
  std::size_t sent(const char* path) const { return backend.requests_to("POST", path).size(); }

  // Types into the dialog's active field and presses Continue; waits until
  // the submission's result is applied.
  static bool submit(PasswordStepUpDialog& dialog, const std::string& value) {
    QLineEdit* field = !dialog.code_input()->isHidden() ? dialog.code_input() : dialog.password_field();
    field->setText(QString::fromStdString(value));
    int finished = 0;
    const auto connection =
        QObject::connect(&dialog, &PasswordStepUpDialog::submission_finished, [&finished] { ++finished; });
    dialog.continue_button()->click();
    const bool started = dialog.busy();
    const bool done = started && pump_until([&] { return finished > 0; });
    QObject::disconnect(connection);
    return done;
  }

  const std::string secret = test_support::fake_backend::random_totp_secret();
  test_support::fake_backend::FakeBackend backend;
  std::shared_ptr<api::InMemoryTokenStore> store;
  std::shared_ptr<api::ElvarinClient> client;
};

}  // namespace elvarin::ui::dialogs
