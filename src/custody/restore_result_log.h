// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace elvarin::custody {

// The fields of one "custody.restore.result" diagnostics line, by name.
// Texts are views that must outlive the call.
struct RestoreResult {
  std::string_view stage;
  std::string_view outcome;
  // None is logged as "none".
  std::optional<std::string_view> reason;
  std::optional<bool> pending_promotion;
  std::optional<bool> has_material;
  std::optional<bool> has_key_identity;
  std::optional<bool> current;
};

// Writes one "custody.restore.result" line through the sync diagnostics
// emitter, each field reduced to its allow-list: a stage or outcome outside
// its set becomes "other", an absent reason "none", a reason outside the set
// "refused" when it is a restoration refusal and "other" otherwise; absent
// flags are written as null. Never raises.
void emit_restore_result(const RestoreResult& result) noexcept;

// How restoration writes its lines; tests capture them.
using RestoreResultEmitter = std::function<void(const RestoreResult&)>;

}  // namespace elvarin::custody
