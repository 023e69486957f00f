// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/applied_scheme.h"

#include <QCoreApplication>
#include <QVariant>

namespace elvarin::ui {

const Palette& current_palette() noexcept { return palette(current_scheme()); }

std::string current_scheme() noexcept {
  try {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return "light";
    return std::string(normalise_scheme(app->property(kAppliedSchemeProperty).toString().toStdString()));
  } catch (...) {
    return "light";  // painters always get a palette
  }
}

}  // namespace elvarin::ui
