// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "core/meeting.h"

namespace elvarin::storage {

// One meeting's content as the decrypt cache keeps it once read: the record
// its payload gives, readable fields left empty. Like the plaintext bytes it
// stands for, it overwrites its texts and times when it is released. Never
// changed after construction, so it may be shared between threads.
class DecryptedContent {
 public:
  explicit DecryptedContent(core::Meeting content) noexcept : content_(std::move(content)) {}
  ~DecryptedContent();

  DecryptedContent(const DecryptedContent&) = delete;
  DecryptedContent& operator=(const DecryptedContent&) = delete;

  const core::Meeting& meeting() const noexcept { return content_; }

 private:
  core::Meeting content_;
};

// Overwrites every text, time and number of the record with zeros and
// leaves it empty.
void wipe_meeting(core::Meeting& meeting) noexcept;

}  // namespace elvarin::storage
