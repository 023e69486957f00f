// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// What the recording controller's source files share.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "ui/window/recording/recording_controller.h"

namespace elvarin::ui {

inline constexpr std::string_view kCheckingCaption = "Checking the recording…";

inline QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Worker results reach the controller through the application object: the
// relay's owner is read and cleared only on the GUI thread, so a result
// arriving after the controller is gone does nothing.
struct RecordingRelay {
  RecordingController* owner = nullptr;

  static void post(const std::shared_ptr<RecordingRelay>& relay, std::function<void(RecordingController&)> apply) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [relay, apply = std::move(apply)] {
          if (relay->owner) apply(*relay->owner);
        },
        Qt::QueuedConnection);
  }
};

struct RecordingController::SealResult {
  bool capture_finalized = false;
  std::exception_ptr seal_failure;
  bool readers_joined = true;
};

}  // namespace elvarin::ui
