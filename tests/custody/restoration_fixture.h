// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "custody/custody_operation_guard.h"
#include "custody/restore_result_log.h"

// Fixtures shared by the restoration service tests.
namespace elvarin::custody {

inline constexpr double kRestoreNow = 1767225600.0;

// No pairing rows exist for any account.
class NoPairing final : public PairingSecretsSource {
 public:
  std::optional<std::filesystem::path> pairing_folder(const std::string&) override { return std::nullopt; }
  PairingRow read_row(const std::string&, const std::string&) override { throw core::RuntimeError("none"); }
  bool deletion_intent(const std::string&, const std::string&) override { return false; }
  double wall_now() override { return kRestoreNow; }
  double monotonic_now() override { return 0; }
};

// One "custody.restore.result" line as the service handed it over.
struct Line {
  std::string stage;
  std::string outcome;
  std::optional<std::string> reason;
  std::optional<bool> pending_promotion;
  std::optional<bool> has_material;
  std::optional<bool> has_key_identity;
};

inline Line line_of(const RestoreResult& r) {
  return {std::string(r.stage), std::string(r.outcome), r.reason ? std::optional<std::string>(*r.reason) : std::nullopt,
          r.pending_promotion,  r.has_material,         r.has_key_identity};
}

}  // namespace elvarin::custody
