// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>

namespace elvarin::ui::meeting {

// A tool tip that shows `text` literally. Qt reads a tool tip that looks
// like markup as rich text, so such a text is escaped and wrapped as a
// preformatted paragraph; any other text is returned as it is.
QString plain_tool_tip(const QString& text);

}  // namespace elvarin::ui::meeting
