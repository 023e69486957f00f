// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/backup_ack_store.h"

#include <exception>
#include <string>

#include "custody/entry_names.h"
#include "custody/recovery_copy_state_error.h"

namespace elvarin::custody {
namespace {

std::string entry_name(std::string_view account_id) {
  std::string name(BACKUP_ACK_PREFIX);
  name.append(account_id);
  return name;
}

}  // namespace

BackupAckStore::BackupAckStore(std::shared_ptr<security::KeyVault> vault) : vault_(std::move(vault)) {}

std::optional<BackupAck> BackupAckStore::load(std::string_view account_id) const {
  try {
    const std::optional<security::SecureBytes> text = vault_->get_secret(entry_name(account_id));
    if (!text) return std::nullopt;
    return BackupAck::decode(text->text(), account_id);
  } catch (const std::exception&) {
    // A failed read or a damaged entry is no acknowledgement: the user is only
    // asked to confirm the words again.
    return std::nullopt;
  }
}

void BackupAckStore::save(const BackupAck& record) const {
  try {
    vault_->set_secret(entry_name(record.account_id), record.encode());
  } catch (const std::exception&) {
    // The vault's own failure may name the entry; the caller learns only that
    // the state was not stored.
    throw RecoveryCopyStateError();
  }
}

void BackupAckStore::clear(std::string_view account_id) const { vault_->delete_secret(entry_name(account_id)); }

}  // namespace elvarin::custody
