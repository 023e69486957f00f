// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/quit_event_filter.h"

#include <QEvent>

#include "app/ui/desktop_window.h"

namespace elvarin::app {

// Catches the application's Quit event and lets the window decide, while passing other events on
// to the base class.
QuitEventFilter::QuitEventFilter(DesktopWindow& window, QObject* parent) : QObject(parent), window_(window) {}

bool QuitEventFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Quit) return QObject::eventFilter(watched, event);
  if (!window_.request_quit()) event->ignore();
  // Consumed whether or not the window agreed, so the toolkit never handles the event itself; a
  // refusal shows only in the ignored flag.
  return true;
}

}  // namespace elvarin::app
