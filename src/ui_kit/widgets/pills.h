// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>
#include <optional>
#include <string>
#include <string_view>

class QLabel;

namespace elvarin::ui {

class IconLabel;

// A meeting's status: "ready", "processing" or "none"; another kind is
// core::ValueError. The pill and its label are named by its text.
class StatusPill : public QFrame {
 public:
  explicit StatusPill(std::string_view kind, QWidget* parent = nullptr);

  IconLabel* glyph;
  QLabel* caption;
};

// "Listening" or "Waiting for speech" while live captions run; hidden with
// no state.
class LiveActivityPill : public QFrame {
 public:
  explicit LiveActivityPill(QWidget* parent = nullptr);

  // "listening", "waiting" or nothing; another word is core::ValueError.
  void set_state(std::optional<std::string_view> state);
  const std::optional<std::string>& state() const noexcept { return state_; }

  IconLabel* glyph;
  QLabel* caption;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  std::optional<std::string> state_;
  bool ready_ = false;
  bool refreshing_ = false;
};

// Where a meeting was processed: the cloud (new meetings) or the legacy path.
class ProcessingBadge : public QFrame {
 public:
  explicit ProcessingBadge(QWidget* parent = nullptr);

  void set_cloud(bool cloud);
  bool legacy() const noexcept { return legacy_; }

  IconLabel* glyph;
  QLabel* caption = nullptr;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  bool legacy_ = false;
  bool refreshing_ = false;
};

}  // namespace elvarin::ui
