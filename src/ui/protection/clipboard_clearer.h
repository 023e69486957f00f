// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <iosfwd>
#include <string_view>

class QClipboard;

namespace elvarin::ui {

enum class ClearOutcome {
  CLEARED,        // "cleared"
  CHANGED,        // "changed"
  NOT_CONFIRMED,  // "not_confirmed"
};

std::string_view to_token(ClearOutcome outcome) noexcept;
std::ostream& operator<<(std::ostream& out, ClearOutcome outcome);

// Clears the clipboard after a paste of recovery words, but only while
// nothing has changed it since: any change signal disarms it, whoever made
// the change. It never reads or compares the clipboard's contents, and
// cannot reach copies the desktop's clipboard history keeps. GUI thread
// only; a plain flag, no lock.
class ClipboardClearer final : public QObject {
  Q_OBJECT

 public:
  explicit ClipboardClearer(QClipboard* clipboard, QObject* parent = nullptr);
  ~ClipboardClearer() override;

  // Right after a successful paste: arms. Ignored once disposed.
  void record();
  bool can_clear() const noexcept { return armed_; }
  // Not armed: CHANGED without touching the clipboard.
  ClearOutcome clear();
  void reset() noexcept { armed_ = false; }
  // Disarms for good and stops listening. Safe to call twice.
  void dispose();

  bool disposed() const noexcept { return disposed_; }
  bool connected() const noexcept { return static_cast<bool>(connection_); }

 private:
  QPointer<QClipboard> clipboard_;
  QMetaObject::Connection connection_;
  bool armed_ = false;
  bool disposed_ = false;
};

}  // namespace elvarin::ui
