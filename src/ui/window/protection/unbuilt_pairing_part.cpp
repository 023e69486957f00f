// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/protection_parts.h"

namespace elvarin::ui {
namespace {

// No pairing composed in the window yet: no pairing state to revoke.
class UnbuiltPairingPart final : public PairingPart {
 public:
  void attach(MainWindow&, ProtectionParts&) override {}
  void open_new_device_pairing() override {}
  void open_add_device() override {}
  void revoke_for_cleanup() override {}
};

}  // namespace

std::unique_ptr<PairingPart> make_pairing_part() { return std::make_unique<UnbuiltPairingPart>(); }

}  // namespace elvarin::ui
