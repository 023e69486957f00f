// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "search_coverage/argument_checks.h"

#include "core/error.h"

namespace elvarin::search_coverage {

void require_content_mode(sealing::ContentMode mode) {
  switch (mode) {
    case sealing::ContentMode::PLAINTEXT:
    case sealing::ContentMode::SEALING:
    case sealing::ContentMode::SEALED:
      return;
  }
  throw core::TypeError("content_mode must be a ContentMode from the account-mode latch, not int");
}

void require_field_authority(sealing::FieldAuthority authority) {
  if (!sealing::is_member(authority)) {
    throw core::TypeError("authority must be a FieldAuthority value from the transport authority, not int");
  }
}

}  // namespace elvarin::search_coverage
