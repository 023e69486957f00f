// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/processing/window_content_reads.h"

#include <utility>

#include "core/error.h"
#include "custody/custody_store.h"

namespace elvarin::ui {

WindowCustodyRecords::WindowCustodyRecords(VaultSource vault) : vault_(std::move(vault)) {
  if (!vault_) throw core::ValueError("The window's custody records need its custody vault.");
}

std::optional<custody::CustodyRecord> WindowCustodyRecords::read_record(std::string_view account_id,
                                                                        custody::CustodyPurpose purpose) {
  custody::CustodyStore store(vault_());
  return store.read_record(account_id, purpose);
}

}  // namespace elvarin::ui
