// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <map>
#include <memory>
#include <string>

#include "ui/record/record_page.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {

// A record page whose window hooks count their calls.
class RecordPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_appearance();
    apply_theme(ui_app(), config_with_theme("light"));
  }

  std::function<void()> counter(const std::string& name) {
    return [this, name] { ++calls[name]; };
  }

  RecordPageHooks counting_hooks() {
    RecordPageHooks hooks;
    hooks.toggle_capture = counter("toggle_capture");
    hooks.start_sign_in = counter("start_sign_in");
    hooks.show_live_transcript = counter("show_live_transcript");
    hooks.retry_failed_recording = counter("retry");
    hooks.discard_error_card_recording = counter("discard");
    hooks.dismiss_error_card = counter("dismiss");
    hooks.show_settings_page = counter("show_settings_page");
    return hooks;
  }

  // The application must exist before any member widget of a derived fixture.
  bool app_ready_ = (ui_app(), true);
  std::map<std::string, int> calls;
};

}  // namespace elvarin::ui
