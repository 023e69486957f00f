// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/checkpoint_list.h"

#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/pairing_error.h"
#include "custody/custody_error.h"

namespace elvarin::custody {

static_assert(kMaxCheckpointEntries == crypto::pairing::MAX_CHECKPOINTS);
static_assert(kCheckpointEntryBytes == crypto::pairing::kCheckpointEntryBytes);

// The pairing codec owns the list format; custody keeps the lists it
// installs and only asks whether one is well formed.
bool is_valid_checkpoint_list(std::span<const std::byte> bytes) noexcept {
  try {
    (void)crypto::pairing::decode_checkpoint(bytes);
    return true;
  } catch (const crypto::pairing::PairingError&) {
    return false;
  } catch (const std::bad_alloc&) {
    // At most 64 entries of 65 bytes: a failed allocation here is no verdict
    // on the list, and a caller cannot tell, so refuse it.
    return false;
  }
}

void check_checkpoint_list(std::span<const std::byte> bytes) {
  if (!is_valid_checkpoint_list(bytes)) throw CustodyError(CustodyFailure::CORRUPT);
}

}  // namespace elvarin::custody
