// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/sealed_content/folder_name_records.h"
#include "core/clock.h"
#include "core/folder.h"
#include "storage/meeting_store.h"
#include "sync/production_content_reads.h"
#include "sync/sealed_title_write.h"

namespace elvarin::sync {

// A folder-name write whose outcome never reached this device, kept in the
// caller's memory only so the same sealed bytes can be resent. Printed
// without any of its fields.
struct PendingFolderWrite {
  api::PreparedFolderNameWrite prepared;
  std::string name;                    // as the caller gave it
  std::optional<core::Folder> folder;  // the folder being renamed; none for a create
  // Prepared after a key change: no further key-change retry is made.
  bool recipient_retried = false;
};

std::ostream& operator<<(std::ostream& out, const PendingFolderWrite& pending);

// What a folder-name write ended in; carries no name, envelope or error
// text. `retry` is set only for "transport_pending" and for failures before
// a handed-in retry was resent; it is neither printed nor compared.
struct FolderWriteOutcome {
  std::string status;
  std::optional<std::string> folder_id;
  // The account's key identity is not bound here: dispatch a custody restore.
  bool refresh_identity = false;
  std::optional<PendingFolderWrite> retry;

  // "history.folder_write.{key}.body", none for "committed", "failed" and
  // "transport_pending".
  std::optional<std::string> copy_key() const;

  friend bool operator==(const FolderWriteOutcome& a, const FolderWriteOutcome& b) {
    return a.status == b.status && a.folder_id == b.folder_id && a.refresh_identity == b.refresh_identity;
  }
};

std::ostream& operator<<(std::ostream& out, const FolderWriteOutcome& outcome);

// Saves the receipt's local folder in the caller's place (the history view
// saves under its account lock); given the context's credential boundary.
using FolderReceiptPersister =
    std::function<void(const core::Folder& folder, std::optional<std::uint64_t> credential_boundary)>;

using FolderWriterFactory = std::function<SealedWriter(api::ElvarinClient& client, const std::string& account_id)>;

// The production writer of folder names: SealedDeclarationRefusal for an
// empty account id; FolderNameRefusal "rotation_pending" 409 while the
// rotation fence is raised or unreadable (also from the resolver, which
// otherwise answers the reads' write context of the folder id).
SealedWriter production_writer(api::ElvarinClient& client, const std::string& account_id,
                               SealedWriterOptions options = {});

// The arguments of one write, named as the caller passes them.
struct FolderWriteRequest {
  std::string account_id;
  std::string name;
  // The folder being renamed; none creates a folder under a fresh uuid7.
  std::optional<core::Folder> folder;
  // production_writer when empty.
  FolderWriterFactory writer_factory;
  // Answers whether writes may proceed; none lets them.
  std::function<bool()> rotation_gate;
  // A "transport_pending" operation to resend; its name and folder replace
  // the ones above.
  std::optional<PendingFolderWrite> retry;
  // Without one, the receipt is saved with the store's save_folder_if_newer.
  FolderReceiptPersister receipt_persister;
  // Creation times of folders made here; the system clock when null.
  const core::WallClock* clock = nullptr;
};

// Creates a protected folder or renames one by writing its name as a
// sealed "folder_name" object, then opens the server's receipt and stores
// the resulting folder. Never raises.
//
// Thread: the history view's mutation worker, with that worker's client
// clone; the store is safe from any thread.
FolderWriteOutcome write_folder_name(api::ElvarinClient& client, storage::MeetingStore& store,
                                     FolderWriteRequest request);

// Opens a receipt (or, with `conflict`, the server's current name), stores
// the folder it names and answers "committed" when the opened name is the
// trimmed `name`, else "conflict" or "superseded". Nothing it meets raises:
// a failure is "conflict_unrefreshed" for a conflict, else
// "saved_not_cached". A step of write_folder_name, open for its tests.
FolderWriteOutcome cache_folder_receipt(storage::MeetingStore& store, const api::FolderNameProjection& projection,
                                        const SealedReadContext& context, const std::string& folder_id,
                                        const std::optional<core::Folder>& folder, std::string_view name,
                                        api::ElvarinClient& client, bool conflict,
                                        const FolderReceiptPersister& receipt_persister,
                                        const core::WallClock& clock = core::system_wall_clock());

// The outcome a failure classifies to, handing `retry` back in it.
FolderWriteOutcome folder_write_failure(const std::exception& failure, std::optional<std::string> folder_id,
                                        std::optional<PendingFolderWrite> retry = std::nullopt);

}  // namespace elvarin::sync
