// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/secret_text.h"

#include "core/wipe.h"

namespace elvarin::ui {

void wipe_unshared(QString& text) {
  if (text.isDetached() && text.capacity() > 0) {
    QArrayDataPointer<char16_t>& d = text.data_ptr();
    char16_t* begin = d.data() - d.freeSpaceAtBegin();
    core::wipe_bytes(begin, static_cast<std::size_t>(d.constAllocatedCapacity()) * sizeof(char16_t));
  }
  text = QString();
}

void wipe_unshared(QByteArray& bytes) {
  if (bytes.isDetached() && bytes.capacity() > 0) {
    QArrayDataPointer<char>& d = bytes.data_ptr();
    char* begin = d.data() - d.freeSpaceAtBegin();
    core::wipe_bytes(begin, static_cast<std::size_t>(d.constAllocatedCapacity()));
  }
  bytes = QByteArray();
}

}  // namespace elvarin::ui
