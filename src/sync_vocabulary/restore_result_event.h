// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

namespace elvarin::sync {

// The reason of a restoration step as its caller has it: the text, and
// whether it is one of restoration's refusal values (those are logged as
// "refused" when their text is not a restore reason).
struct RestoreReason {
  std::string_view text;
  bool restoration_refusal = false;
};

// The fields of one "custody.restore.result" line. Texts are views that
// must outlive the call.
struct RestoreResultFields {
  std::string_view stage;
  std::string_view outcome;
  std::optional<RestoreReason> reason;  // none is logged as "none"
  std::optional<bool> pending_promotion;
  std::optional<bool> has_material;
  std::optional<bool> has_key_identity;
  std::optional<bool> current;
};

// Writes one "custody.restore.result" line with every field reduced to its
// allow-list: a stage or outcome outside its set becomes "other"; absent
// flags are written as null. Custody calls it, so it lives below the client.
// Never throws; any thread.
void emit_restore_result(const RestoreResultFields& fields) noexcept;

}  // namespace elvarin::sync
