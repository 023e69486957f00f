// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>

class QProgressDialog;
class QWidget;

namespace elvarin::ui {

// The window-modal busy dialog of an account action or a browser sign-in:
// `label` in a plain-text "DialogTitle" label, a busy indicator, the cancel
// button `cancel_text`, shown at once and never closed or reset by itself.
// The caller owns it. GUI thread.
QProgressDialog* make_account_progress_dialog(QWidget* parent, const QString& window_title, const QString& label,
                                              const QString& cancel_text);

// Replaces the dialog's label text.
void set_account_progress_label(QProgressDialog& dialog, const QString& text);

}  // namespace elvarin::ui
