// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QApplication>
#include <cstdlib>
#include <string>

#include "app/ui/message_boxes.h"

namespace elvarin::bench {

// The one application object of the benchmark binary, offscreen unless the
// environment picks a platform; every benchmark file shares it.
inline QApplication& bench_application() {
  static int argc = 1;
  static char name[] = "elvarin_ui_window_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = QApplication::instance() != nullptr ? static_cast<QApplication*>(QApplication::instance())
                                                                 : new QApplication(argc, argv);
  return *app;
}

// Message boxes that show nothing and refuse every question.
class SilentBoxes final : public app::MessageBoxes {
 public:
  void critical(const std::string&, const std::string&) override {}
  void information(const std::string&, const std::string&) override {}
  app::RecoveryChoice recovery_choice() override { return app::RecoveryChoice::kCancel; }
  bool confirm_busy_quit(QWidget*, const std::string&) override { return false; }
};

}  // namespace elvarin::bench
