// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/protection_parts.h"

namespace elvarin::ui {
namespace {

// No restore page on this desktop yet: nothing is reconciled or restored,
// and no page is a restore.
class UnbuiltCustodyRestore final : public CustodyRestorePart {
 public:
  void attach(MainWindow&, ProtectionParts&) override {}
  void open_custody_restore() override {}
  // A negative index stands for no page, so callers need to test for it before using the value as
  // a page number.
  int restore_page() const override { return -1; }
  bool restoring_request(int) override { return false; }
  void start_reconcile() override {}
  void release_reconciliation() override {}
  bool restore_verifying() override { return false; }
  // Answering no here and in the other queries keeps restoration from holding back any caller.
  bool reservation_blocks() override { return false; }
  void show_baseline_failure(const std::optional<std::string>&, std::uint64_t) override {}
  bool restore_completed_for(const ProtectionOwner&) override { return false; }
  bool restore_baseline_pending(const ProtectionOwner&) override { return false; }
  bool restore_page_owned_by(const ProtectionOwner&) override { return false; }
  // Callers have to check for null before using the view.
  CustodyRestoreView* restore_view() override { return nullptr; }
  void pairing_install_accepted(const ProtectionOwner&) override {}
  void pairing_install_failed(const ProtectionOwner&) override {}
};

}  // namespace

// Gives make_window_protection_host its restore part. A program can link only one definition of
// this function, so another implementation has to take this one's place.
std::unique_ptr<CustodyRestorePart> make_custody_restore_part() { return std::make_unique<UnbuiltCustodyRestore>(); }

}  // namespace elvarin::ui
