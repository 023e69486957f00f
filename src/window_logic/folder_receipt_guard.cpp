// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/folder_receipt_guard.h"

#include <mutex>
#include <optional>

#include "core/error.h"

namespace elvarin::window_logic {

FolderReceiptWriter folder_receipt_guard(std::shared_ptr<const AccountFence> fence,
                                         std::shared_ptr<const CredentialBoundarySource> client,
                                         std::shared_ptr<storage::MeetingStore> store, std::string account_id) {
  std::optional<AccountBinding> binding;
  std::uint64_t boundary = 0;
  {
    std::lock_guard guard(fence->lock());
    binding = fence->snapshot();
    boundary = client->credential_boundary();
  }
  return [fence = std::move(fence), client = std::move(client), store = std::move(store),
          account_id = std::move(account_id), binding = std::move(binding),
          boundary](const core::Folder& folder, std::uint64_t context_boundary) {
    std::lock_guard guard(fence->lock());
    if (!binding || binding->account_id != account_id ||
        !fence->worker_binding_is_current(binding->account_id, binding->service_url) || context_boundary != boundary) {
      throw core::RuntimeError("Folder receipt account binding changed.");
    }
    client->require_credential_boundary(boundary);
    return store->save_folder_if_newer(folder);
  };
}

}  // namespace elvarin::window_logic
