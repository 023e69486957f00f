// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <utility>

class QLabel;
class QWidget;

namespace elvarin::ui {

// Up to two display initials, counted in code points: the first character
// of each of the first two words, upper-cased; "?" when there is no word.
// A word of emoji gives its first code point as it is.
std::string initials(std::string_view label);

// The processing badge's (label, description).
std::pair<std::string_view, std::string_view> processing_badge_copy(bool legacy);

// Program text held as UTF-8 (copy, platform names) for a widget.
inline QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label that never reads its text as markup: every label showing user or
// server text is made here.
QLabel* plain_label(const QString& text = {}, QWidget* parent = nullptr);

}  // namespace elvarin::ui
