// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLabel>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

namespace elvarin::ui {

// The Ask notice: a plain-text label that records when the text it was
// told to expect has really been painted, and at which size, so a protected
// send starts only after its disclosure was on screen. GUI thread.
class AskDisclosureLabel : public QLabel {
 public:
  explicit AskDisclosureLabel(QWidget* parent = nullptr);

  // Expects a paint of the current text under `token`; forgets any earlier paint.
  void expect_paint(std::uint64_t token);
  void forget_paint();

  std::optional<std::uint64_t> expected_token() const noexcept { return expected_token_; }
  const QString& expected_text() const noexcept { return expected_text_; }
  std::optional<std::uint64_t> painted_token() const noexcept { return painted_token_; }
  std::optional<QSize> painted_size() const noexcept { return painted_size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<std::uint64_t> expected_token_;
  QString expected_text_;
  std::optional<std::uint64_t> painted_token_;
  std::optional<QSize> painted_size_;
};

}  // namespace elvarin::ui
