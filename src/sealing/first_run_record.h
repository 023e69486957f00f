// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "custody/first_run_state.h"
#include "security/key_vault.h"

namespace elvarin::sealing {

// The durable, non-secret progress of one account through first-run
// protection. Never holds words, keys or a custody handle.
struct FirstRunRecord {
  custody::FirstRunState flow = custody::FirstRunState::CHECKING;
  std::optional<bool> consent;  // recovery-copy choice; none until chosen
  bool read_only = false;       // requires readable_content
  bool readable_content = false;
  bool completed = false;  // exactly when flow is done
  bool words_confirmed = false;
  std::int64_t version = 1;

  // Sorted keys, "," and ":", ASCII escapes. The text is decoded again
  // before it is returned, so a record breaking an invariant, or one too
  // long for a vault value, is never written: RecoveryCopyStateError.
  std::string encode() const;
  // Every defect (syntax, members, types, invariants) is
  // RecoveryCopyStateError.
  static FirstRunRecord decode(std::string_view text);

  friend bool operator==(const FirstRunRecord&, const FirstRunRecord&) = default;
};

enum class FirstRunLoadState {
  ABSENT,      // "absent": no entry
  UNREADABLE,  // "unreadable": the vault failed or the entry does not decode
};

std::string_view to_token(FirstRunLoadState state) noexcept;

using FirstRunLoad = std::variant<FirstRunRecord, FirstRunLoadState>;

// The first-run record of each account, one entry named
// FIRST_RUN_STATE_PREFIX plus the account id in the main vault.
//
// Thread: any thread, as the vault allows.
class FirstRunStore {
 public:
  explicit FirstRunStore(std::shared_ptr<security::KeyVault> vault);
  virtual ~FirstRunStore() = default;

  // Never raises. A damaged entry is left as it is and reads UNREADABLE,
  // never as a default record.
  virtual FirstRunLoad load(std::string_view account_id) const;
  // Any failure, the vault's included, is RecoveryCopyStateError; an invalid
  // record fails before the vault is touched.
  virtual void save(std::string_view account_id, const FirstRunRecord& record) const;

 private:
  std::shared_ptr<security::KeyVault> vault_;
};

}  // namespace elvarin::sealing
