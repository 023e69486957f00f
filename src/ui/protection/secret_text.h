// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QByteArray>
#include <QString>

namespace elvarin::ui {

// Overwrite a text's whole allocation, then drop it, when nothing else
// shares the buffer; a shared buffer is left to its last holder, which
// wipes it in turn. GUI-thread helpers for texts that held a phrase.
void wipe_unshared(QString& text);
void wipe_unshared(QByteArray& bytes);

}  // namespace elvarin::ui
