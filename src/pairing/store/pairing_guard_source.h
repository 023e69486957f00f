// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "custody/custody_operation_guard.h"
#include "pairing/store/pairing_session_secrets.h"

namespace elvarin::pairing {

// The new-device store as the custody operation guard reads it: rows
// authenticated with row() (never latched, never written), the deletion
// intents and the store's clocks.
class PairingGuardSource final : public custody::PairingSecretsSource {
 public:
  explicit PairingGuardSource(std::shared_ptr<PairingSessionSecrets> store) : store_(std::move(store)) {}

  std::optional<std::filesystem::path> pairing_folder(const std::string& account_id) override;
  custody::PairingRow read_row(const std::string& account_id, const std::string& session_id) override;
  bool deletion_intent(const std::string& account_id, const std::string& session_id) override;
  double wall_now() override { return store_->wall_now(); }
  double monotonic_now() override { return store_->monotonic_now(); }

 private:
  std::shared_ptr<PairingSessionSecrets> store_;
};

// A factory the guard's with_secrets takes: a fresh source per probe over a
// store built by `make_store`.
custody::PairingSecretsFactory pairing_guard_factory(
    std::function<std::shared_ptr<PairingSessionSecrets>()> make_store);

}  // namespace elvarin::pairing
