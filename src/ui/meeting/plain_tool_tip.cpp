// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/plain_tool_tip.h"

#include <QTextDocument>

namespace elvarin::ui::meeting {

QString plain_tool_tip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

}  // namespace elvarin::ui::meeting
