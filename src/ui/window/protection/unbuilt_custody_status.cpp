// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/protection_parts.h"

namespace elvarin::ui {
namespace {

// No custody status page on this desktop yet: Settings offers no entry to it.
class UnbuiltCustodyStatus final : public CustodyStatusPart {
 public:
  void attach(MainWindow&, ProtectionParts&) override {}
  void open_custody_status() override {}
  int status_page() const override { return -1; }
  void left_page() override {}
  void arrived_at_page() override {}
  void session_locked() override {}
  void application_state_changed(Qt::ApplicationState) override {}
  void resume_words_verification() override {}
};

}  // namespace

std::unique_ptr<CustodyStatusPart> make_custody_status_part() { return std::make_unique<UnbuiltCustodyStatus>(); }

}  // namespace elvarin::ui
