// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "ui/record/record_page.h"
#include "ui/window/sign_in/sign_in_dialog.h"
#include "ui/window/sign_in_fixture.h"
#include "ui/window/window_fixture.h"
#include "ui_kit/widgets/record_button.h"

namespace elvarin::ui {
namespace {

// Gates that make the account read-only.
class ReadOnlyGates final : public OpenProtectionGates {
 public:
  bool protection_mutations_blocked() override { return true; }
};

class WindowRecordingTest : public WindowFixture {
 protected:
  MainWindow& build_counting_sign_in(std::shared_ptr<ProtectionGates> gates = nullptr) {
    MainWindowOptions window_options = options();
    if (gates) window_options.gates = std::move(gates);
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      // The dialog is rejected: nobody signs in.
      prompts->dialog_script = [this](SignInDialog&) { ++sign_in_dialogs_; };
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    return build(std::move(window_options));
  }

  int sign_in_dialogs_ = 0;
};

TEST_F(WindowRecordingTest, AReadOnlyAccountCannotStartARecording) {
  MainWindow& window = build_counting_sign_in(std::make_shared<ReadOnlyGates>());
  window.record_page()->record_button()->click();
  EXPECT_EQ(sign_in_dialogs_, 0);
  EXPECT_FALSE(window.recording());
  EXPECT_FALSE(timers_.timers.at("level")->running);
  EXPECT_FALSE(timers_.timers.at("clock")->running);
  EXPECT_EQ(window.record_page()->status_label()->text(), "Sign in to start transcribing.");
}

}  // namespace
}  // namespace elvarin::ui
