// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <memory>
#include <string>
#include <vector>

#include "ui/protection/first_run_protection_view.h"
#include "ui/protection/first_run_word_grid.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::testing_first_run {

using custody::FirstRunState;
using sealing::GateState;

// Gives the page tests a visible FirstRunProtectionView and short ways to build its inputs: Qt
// strings, pending words and page models. Each test owns a new page from SetUp until TearDown and
// reads the visible actions back by name.
inline constexpr std::string_view kWords =
    "orbit velvet canyon ember lattice quartz meadow falcon ripple saddle tundra wicker";

// Passes the size because a string_view need not end in a null character.
inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

inline PendingWords words_of(std::string_view text) {
  return std::make_shared<const security::SecureBytes>(security::SecureBytes::copy_of(text));
}

// The gate comes first here but third in the model itself, so that a test can name just the gate
// and take defaults for the rest.
inline FirstRunPageModel model_of(GateState gate, FirstRunState flow = FirstRunState::CHECKING,
                                  std::optional<bool> consent = std::nullopt, bool read_only = false,
                                  std::optional<sealing::GateReason> reason = std::nullopt) {
  return FirstRunPageModel{flow, consent, gate, read_only, std::move(reason)};
}

class FirstRunViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because a QWidget cannot be created before the application object.
    ui_app();
    view = std::make_unique<FirstRunProtectionView>(QStringLiteral("Sign out"), QStringLiteral("Continue"));
    view->resize(520, 900);
    // Children of a hidden window report isVisible() as false, so the visibility checks need this.
    view->show();
  }
  void TearDown() override { view.reset(); }

  // The names of the action buttons on screen, in their order.
  std::vector<std::string> shown_actions() const {
    std::vector<std::string> names;
    for (std::string_view name : FirstRunProtectionView::kActionNames) {
      if (view->action(name)->isVisible()) names.emplace_back(name);
    }
    return names;
  }

  std::unique_ptr<FirstRunProtectionView> view;
};

}  // namespace elvarin::ui::testing_first_run
