// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A setting changed on the Settings page while a sync pass runs stays in
// every save the pass makes after it, through the window as it is composed.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sign_in_fixture.h"
#include "support/fake_backend/fault.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/settings_view.h"
#include "ui/window/sync/sync_controller.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;
namespace fb = test_support::fake_backend;

class QuietSettingsPrompts final : public settings::SettingsPrompts {
 public:
  void information(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString&) override {}
  bool confirm(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return false; }
  void toast(QWidget*, const QString&) override {}
  bool open_url(const QUrl&) override { return false; }
};

class WindowSyncSaveTest : public WindowFixture {
 protected:
  WindowSyncSaveTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
  }
  ~WindowSyncSaveTest() override {
    window_.reset();
    backend_.stop();
  }

  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 2000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  fb::FakeBackend backend_;
};

TEST_F(WindowSyncSaveTest, AnIconChosenDuringAPassIsInEveryPassSaveAfterIt) {
  MainWindowOptions window_options = options();
  window_options.settings_prompts = std::make_shared<QuietSettingsPrompts>();
  ScriptedPrompts* prompts = nullptr;
  window_options.sign_in_prompts = [&prompts] {
    auto made = std::make_unique<ScriptedPrompts>();
    prompts = made.get();
    return std::unique_ptr<SignInPrompts>(std::move(made));
  };
  MainWindow& window = build(std::move(window_options));
  prompts->dialog_script = [](SignInDialog& dialog) {
    dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
    dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
    dialog.sign_in_button->click();
  };
  ASSERT_TRUE(window.show_login_dialog());
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));

  // The pass's first save follows its account read: the choice comes first.
  backend_.fail("GET", "/v1/me", fb::Fault::delayed(std::chrono::milliseconds(300)));
  window.start_sync(false);
  ASSERT_TRUE(window.sync().sync_running());
  std::size_t chosen_at = 0;
  {
    std::lock_guard lock(saved_mutex_);
    chosen_at = saved_.size();
  }
  QComboBox* icon = window.settings_view()->controls().app_icon;
  icon->setCurrentIndex(icon->findData(QStringLiteral("night")));
  ASSERT_EQ(config_.app_icon, "night");
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running(); }));

  std::lock_guard lock(saved_mutex_);
  std::size_t pass_saves = 0;
  for (std::size_t i = chosen_at; i < saved_.size(); ++i) {
    EXPECT_EQ(saved_[i].app_icon, "night") << "save " << i;
    if (!saved_on_gui_[i]) ++pass_saves;
  }
  EXPECT_GT(pass_saves, 0u);
  EXPECT_EQ(saved_.back().cache_owner_id, config_.cache_owner_id);
}

}  // namespace
}  // namespace elvarin::ui
