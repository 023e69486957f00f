// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's providers as the view reads them: a missing or throwing one
// answers closed.
#include "ui/history/history_view.h"

namespace elvarin::ui::history {

AcceptanceContext HistoryView::current_acceptance_context() const {
  if (!providers_.acceptance_context) return std::nullopt;
  try {
    return providers_.acceptance_context();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> HistoryView::cache_owner_id() const {
  if (!providers_.cache_owner) return std::nullopt;
  try {
    std::optional<std::string> owner = providers_.cache_owner();
    if (owner && !owner->empty()) return owner;
  } catch (...) {
  }
  return std::nullopt;
}

history_logic::ResolvedContentMode HistoryView::content_mode() const {
  return history_logic::resolve_content_mode(history_logic::call_content_mode_provider(providers_.content_mode),
                                             cache_owner_id());
}

sealing::FieldAuthority HistoryView::transport_authority() const {
  if (!providers_.transport_authority) return sealing::FieldAuthority::UNRESOLVED;
  try {
    return providers_.transport_authority();
  } catch (...) {
    return sealing::FieldAuthority::UNRESOLVED;
  }
}

bool HistoryView::cloud_pass_open(const std::string& account_id) const {
  if (!providers_.cloud_pass_gate) return false;
  try {
    return providers_.cloud_pass_gate(account_id);
  } catch (...) {
    return false;
  }
}

void HistoryView::observe_sealed(const std::string& account_id) const {
  if (!providers_.sealed_observer) return;
  try {
    providers_.sealed_observer(account_id);
  } catch (...) {
    // The observer only learns; a fault in it changes nothing here.
  }
}

window_logic::FolderReceiptWriter HistoryView::folder_receipt_writer(
    std::shared_ptr<const window_logic::CredentialBoundarySource> client, const std::string& account_id) const {
  if (!providers_.folder_receipt_guard) return {};
  return providers_.folder_receipt_guard(std::move(client), account_id);
}

}  // namespace elvarin::ui::history
