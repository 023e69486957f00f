// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "sealing_vocabulary/field_kind.h"

namespace elvarin::history_logic {

// What a folder create or rename worker returns, instead of throwing, when
// the plaintext egress guard refused to send the folder name. It carries the
// authority alone: never the name, an exception or a message. Immutable
// value; safe to pass between threads.
struct FolderMutationRefused {
  sealing::FieldAuthority authority;

  friend bool operator==(const FolderMutationRefused&, const FolderMutationRefused&) = default;
};

}  // namespace elvarin::history_logic
