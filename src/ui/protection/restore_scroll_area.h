// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QScrollArea>

namespace elvarin::ui {

// The restore screen's scroll area. It keeps the words field in view as a
// whole: a field taller than the viewport is centred, any other widget is
// scrolled to the usual way. GUI thread only.
class RestoreScrollArea : public QScrollArea {
 public:
  explicit RestoreScrollArea(QWidget* parent = nullptr);

  void make_visible(QWidget* widget, int margin = 50);

 protected:
  bool focusNextPrevChild(bool next) override;
};

}  // namespace elvarin::ui
