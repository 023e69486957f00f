// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>
#include <QIcon>
#include <array>
#include <functional>

class QLabel;
class QWidget;

namespace elvarin::ui {

class IconButton;
class SpeakerAvatar;

// A square label of `size` px with the application icon, empty when the
// build has none.
QLabel* app_mark(int size, const QIcon& icon, QWidget* parent = nullptr);

// The window's navigation column: the brand row with its collapse and
// expand buttons, the four page entries and the account row. The entries
// call `navigate` with their page index. GUI thread.
class Sidebar final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kExpandedWidth = 240;
  static constexpr int kCollapsedWidth = 64;

  struct Entry {
    const char* label;
    const char* icon;
    int page;
  };

  Sidebar(const std::array<Entry, 4>& entries, const QIcon& icon, std::function<void(int)> navigate,
          QWidget* parent = nullptr);

  // Collapses or expands, keeping keyboard focus on an entry that had it.
  void toggle();
  bool collapsed() const noexcept { return collapsed_; }

  // Checks the entry of `page`; a page without an entry changes nothing.
  void check_page(int page);
  void set_entries_enabled(bool enabled);

  QLabel* brand_icon;
  QLabel* brand_label;
  IconButton* collapse_navigation;
  IconButton* expand_navigation;
  std::array<IconButton*, 4> nav_buttons{};
  SpeakerAvatar* account_avatar;
  QLabel* account_person;
  QWidget* account_labels;
  QLabel* account_email;
  QLabel* account_state;

 private:
  std::array<Entry, 4> entries_;
  // The page whose entry the window last checked; -1 before any.
  int checked_page_ = -1;
  bool collapsed_ = false;
};

}  // namespace elvarin::ui
