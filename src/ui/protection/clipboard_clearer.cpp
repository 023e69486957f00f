// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/clipboard_clearer.h"

#include <QClipboard>
#include <QMimeData>
#include <ostream>

namespace elvarin::ui {

std::string_view to_token(ClearOutcome outcome) noexcept {
  switch (outcome) {
    case ClearOutcome::CLEARED:
      return "cleared";
    case ClearOutcome::CHANGED:
      return "changed";
    case ClearOutcome::NOT_CONFIRMED:
      return "not_confirmed";
  }
  return "not_confirmed";
}

std::ostream& operator<<(std::ostream& out, ClearOutcome outcome) { return out << to_token(outcome); }

ClipboardClearer::ClipboardClearer(QClipboard* clipboard, QObject* parent) : QObject(parent), clipboard_(clipboard) {}

ClipboardClearer::~ClipboardClearer() { dispose(); }

void ClipboardClearer::record() {
  if (disposed_ || clipboard_ == nullptr) return;
  if (!connection_) {
    // The standard clipboard only: selecting text (the X11 selection) is
    // not a change of what the paste read.
    connection_ = connect(clipboard_, &QClipboard::dataChanged, this, [this] { armed_ = false; });
  }
  armed_ = true;
}

ClearOutcome ClipboardClearer::clear() {
  if (!armed_) return ClearOutcome::CHANGED;
  armed_ = false;
  if (clipboard_ == nullptr) return ClearOutcome::NOT_CONFIRMED;
  try {
    clipboard_->clear(QClipboard::Clipboard);
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (data == nullptr || data->formats().isEmpty()) return ClearOutcome::CLEARED;
  } catch (...) {
    // A clipboard that fails while clearing is not known to be clear.
  }
  return ClearOutcome::NOT_CONFIRMED;
}

void ClipboardClearer::dispose() {
  armed_ = false;
  disposed_ = true;
  if (connection_) {
    disconnect(connection_);
    connection_ = {};
  }
}

}  // namespace elvarin::ui
