// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "custody/backup_ack.h"
#include "security/key_vault.h"

namespace elvarin::custody {

// The backup acknowledgement of each account, one vault entry named
// BACKUP_ACK_PREFIX plus the account id as given (the custody store
// normalizes it and checks the active account before calling).
//
// Thread: any thread, as the vault allows.
class BackupAckStore {
 public:
  explicit BackupAckStore(std::shared_ptr<security::KeyVault> vault);

  // Nothing on absence, on any vault failure and on any entry that does not
  // decode for this account: a damaged entry only asks the user to confirm
  // the words again.
  std::optional<BackupAck> load(std::string_view account_id) const;
  // Writes the encoded record under its account; any failure is
  // RecoveryCopyStateError.
  void save(const BackupAck& record) const;
  // Deletes the entry; vault failures pass to the caller.
  void clear(std::string_view account_id) const;

 private:
  std::shared_ptr<security::KeyVault> vault_;
};

}  // namespace elvarin::custody
