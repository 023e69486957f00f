// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/local_custody_read.h"

#include <mutex>
#include <utility>

#include "custody/custody_error.h"
#include "custody/custody_store.h"
#include "security/key_vault.h"
#include "security/key_vault_error.h"

namespace elvarin::ui {
namespace {

// Builds a callable that reads the custody status of whichever account is of record when it is
// called. Memo lives on the heap and is shared by copies of that callable, so they use one lock
// and one store. The account is settled before the lock is taken; the vault and store are opened
// under it, on demand, and the status is read last.
struct Memo {
  std::mutex mutex;
  std::shared_ptr<custody::CustodyStore> store;
};

bool blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

custody::CustodyPresentationModel::CustodyReading make_local_custody_read(
    std::function<std::optional<std::string>()> account_of_record,
    std::function<std::shared_ptr<security::KeyVault>()> open_vault,
    std::optional<std::filesystem::path> checkpoints_folder) {
  auto memo = std::make_shared<Memo>();
  return [memo, account_of_record = std::move(account_of_record), open_vault = std::move(open_vault),
          checkpoints_folder = std::move(checkpoints_folder)]() -> custody::LocalReading {
    const std::optional<std::string> account = account_of_record ? account_of_record() : std::nullopt;
    // A missing or whitespace-only account yields an empty reading, with neither the lock taken
    // nor the vault opened.
    if (blank(account)) return custody::LocalCustody{};
    std::lock_guard lock(memo->mutex);
    try {
      if (!memo->store) {
        std::shared_ptr<security::KeyVault> vault = open_vault ? open_vault() : nullptr;
        if (!vault) throw custody::CustodyError(custody::CustodyFailure::STORAGE_FAILURE);
        custody::CustodyStore::Options options;
        options.checkpoints_folder = checkpoints_folder;
        // Assigned only once construction has succeeded, so after a failed opening the memo stays
        // empty and the next call tries again.
        memo->store = std::make_shared<custody::CustodyStore>(std::move(vault), std::move(options));
      }
      custody::LocalCustody local;
      local.status = memo->store->read_status(*account);
      return local;
    } catch (const custody::CustodyError&) {
      throw;
    } catch (const security::KeyVaultInteractionRequired&) {
      throw;
    } catch (const security::KeyVaultUnavailable&) {
      throw;
    } catch (...) {
      throw custody::CustodyError(custody::CustodyFailure::STORAGE_FAILURE);
    }
  };
}

}  // namespace elvarin::ui
