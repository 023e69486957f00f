// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/text.h"

#include <QLabel>
#include <vector>

#include "core/unicode.h"

namespace elvarin::ui {
namespace {

// Full upper-casing (a sharp s becomes "SS"), as the initials show it.
std::string upper_full(char32_t code_point) { return QString::fromUcs4(&code_point, 1).toUpper().toStdString(); }

}  // namespace

std::string initials(std::string_view label) {
  const std::u32string text = core::unicode::decode_lenient(label);
  std::vector<char32_t> firsts;
  bool in_word = false;
  for (char32_t c : text) {
    if (core::unicode::is_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      firsts.push_back(c);
      if (firsts.size() == 2) break;
    }
  }
  if (firsts.empty()) return "?";
  std::string result;
  for (char32_t c : firsts) result += upper_full(c);
  return result;
}

std::pair<std::string_view, std::string_view> processing_badge_copy(bool legacy) {
  if (legacy) return {"Legacy Meeting", "This meeting was created by an earlier Elvarin processing path."};
  return {"TLS-Encrypted Cloud", "Audio is encrypted in transit with TLS and deleted after transcription."};
}

QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

}  // namespace elvarin::ui
