// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/ask_disclosure_label.h"

namespace elvarin::ui {

AskDisclosureLabel::AskDisclosureLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

void AskDisclosureLabel::expect_paint(std::uint64_t token) {
  expected_token_ = token;
  expected_text_ = text();
  painted_token_.reset();
  painted_size_.reset();
}

void AskDisclosureLabel::forget_paint() {
  expected_token_.reset();
  expected_text_.clear();
  painted_token_.reset();
  painted_size_.reset();
}

void AskDisclosureLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!expected_token_ || text() != expected_text_) return;
  if (!isVisible() || !updatesEnabled() || width() <= 0 || height() <= 0) return;
  painted_token_ = expected_token_;
  painted_size_ = size();
}

}  // namespace elvarin::ui
