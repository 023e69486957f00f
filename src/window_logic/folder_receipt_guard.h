// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/folder.h"
#include "storage/meeting_store.h"
#include "window_logic/account_fence.h"

namespace elvarin::window_logic {

// The credential side of a worker's client clone that a receipt writer
// checks; api::ElvarinClient offers both calls (see ClientCredentials).
class CredentialBoundarySource {
 public:
  virtual ~CredentialBoundarySource() = default;
  virtual std::uint64_t credential_boundary() const = 0;
  // Raises the client's stale-session refusal when the session moved on.
  virtual void require_credential_boundary(std::uint64_t expected) const = 0;
};

// Adapts any client with those two members (the real client, a fake).
template <class Client>
class ClientCredentials final : public CredentialBoundarySource {
 public:
  explicit ClientCredentials(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  std::uint64_t credential_boundary() const override { return client_->credential_boundary(); }
  void require_credential_boundary(std::uint64_t expected) const override {
    client_->require_credential_boundary(expected);
  }

 private:
  std::shared_ptr<Client> client_;
};

// Saves a protected folder's receipt with save_folder_if_newer (its answer is
// returned) for the folder and the credential boundary of the write's
// context. Runs on the mutation queue's thread.
using FolderReceiptWriter = std::function<bool(const core::Folder& folder, std::uint64_t context_boundary)>;

// Captures, under the fence's lock, the current binding (possibly absent)
// and the client's boundary. The writer takes the lock again and raises
// core::RuntimeError "Folder receipt account binding changed." when that
// binding was absent, belongs to another account than `account_id`, is no
// longer current, or the context boundary differs from the captured one;
// then the client's own refusal when its session moved on. Nothing is
// written after a refusal. GUI thread.
FolderReceiptWriter folder_receipt_guard(std::shared_ptr<const AccountFence> fence,
                                         std::shared_ptr<const CredentialBoundarySource> client,
                                         std::shared_ptr<storage::MeetingStore> store, std::string account_id);

}  // namespace elvarin::window_logic
