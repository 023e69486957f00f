// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QWidget>
#include <optional>

#include "core/meeting.h"
#include "core/notes.h"
#include "ui_kit/theme_runtime.h"

class QStackedLayout;
class QTextBrowser;

namespace elvarin::ui {
class EmptyState;
}

namespace elvarin::ui::meeting {

// A meeting's notes as read-only rich text in fixed sections, with the
// meeting's speaker renames applied so names match the transcript. Every
// text from the notes is escaped. GUI thread only.
class NotesView : public QWidget, public ThemeAware {
  Q_OBJECT

 public:
  explicit NotesView(QWidget* parent = nullptr);

  // Shows the meeting's notes, or the empty state for null or a meeting
  // without notes. The notes are copied; the meeting is not kept.
  void set_meeting(const core::Meeting* meeting);

  // Re-renders in the current palette, keeping the scroll position and
  // the selection.
  void refresh_theme() override;

  bool showing_notes() const;
  QTextBrowser* document() const noexcept { return browser_; }
  EmptyState* empty_state() const noexcept { return empty_; }

 private:
  void render();

  std::optional<core::Notes> notes_;  // renames already applied
  QStackedLayout* stack_;
  QTextBrowser* browser_;
  EmptyState* empty_;
};

}  // namespace elvarin::ui::meeting
