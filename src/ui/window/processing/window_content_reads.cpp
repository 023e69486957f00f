// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/processing/window_content_reads.h"

#include <utility>

#include "core/error.h"
#include "custody/custody_store.h"

namespace elvarin::ui {

WindowCustodyRecords::WindowCustodyRecords(VaultSource vault, std::optional<std::filesystem::path> checkpoints_folder)
    : vault_(std::move(vault)), checkpoints_folder_(std::move(checkpoints_folder)) {
  if (!vault_) throw core::ValueError("The window's custody records need its custody vault.");
}

std::optional<custody::CustodyRecord> WindowCustodyRecords::read_record(std::string_view account_id,
                                                                        custody::CustodyPurpose purpose) {
  custody::CustodyStore::Options options;
  options.checkpoints_folder = checkpoints_folder_;
  custody::CustodyStore store(vault_(), std::move(options));
  return store.read_record(account_id, purpose);
}

}  // namespace elvarin::ui
