// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

class QMessageBox;

namespace elvarin::ui {

// Shows a box's text as plain text and gives its main text the stylesheet's
// dialog-title style.
void style_message_title(QMessageBox& box);

}  // namespace elvarin::ui
