// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/elvarin_client.h"
#include "core/json/json.h"
#include "custody/custody_record.h"
#include "custody/key_status_reader.h"
#include "custody/recovery_copy_pending_store.h"
#include "custody/spare_key_binding.h"
#include "custody/spare_key_outcome.h"
#include "security/key_vault.h"

namespace elvarin::custody {

// One account's optional spare key: a copy of the user key wrapped to the
// operator recovery authority and deposited on the server under a signed
// member-consent capsule. The service reads and classifies the server's
// operator slot, turns the copy on (or updates it), retries a pending
// request and turns it off. Every change is a persisted request
// (RecoveryCopyPendingStore): the exact body and idempotency key are stored
// before the first send, replayed byte for byte, and never rebuilt under an
// existing key.
//
// No public operation but note_rotation_obligation raises: each answers a
// closed SpareKeyOutcome. Every port is contained: one that raises counts as
// an unreadable reading. The service keeps nothing in memory but its ports
// and its lock.
//
// Thread: capture on the GUI thread; everything else on worker threads,
// under the service's one re-entrant lock, network calls included (so the
// pending request is read, sent and cleared by one caller at a time). Lock
// order: this lock, then the custody store's lock inside record_reader.
class SpareKeyService {
 public:
  using ClientProvider = std::function<std::shared_ptr<api::ElvarinClient>()>;
  using KeyStatusProvider = std::function<std::shared_ptr<const KeyStatusReader>()>;
  using VaultProvider = std::function<std::shared_ptr<security::KeyVault>()>;
  // The live custody record of the account, read for purpose recovery.
  using RecordReader = std::function<std::optional<CustodyRecord>(const std::string& account_id)>;
  using DeviceIdProvider = std::function<std::string()>;
  using AccountProvider = std::function<std::optional<std::string>()>;
  using OverflowDirProvider = std::function<std::optional<std::filesystem::path>()>;
  // Wall-clock Unix seconds.
  using Clock = std::function<double()>;
  using IdProvider = std::function<std::string()>;

  struct Ports {
    ClientProvider client_provider;
    KeyStatusProvider key_status_provider;
    VaultProvider vault_provider;
    RecordReader record_reader;
    DeviceIdProvider device_id_provider;
    AccountProvider account_provider;           // optional: the account of record
    OverflowDirProvider overflow_dir_provider;  // optional: default <custody checkpoints>/recovery-copy
    Clock clock;                                // default: the system clock
    IdProvider id_provider;                     // default: core::uuid7
    // The accepted authority fingerprints; default: the build's pin.
    std::optional<std::vector<std::string>> authority_fingerprints;
    // Passed to the pending store (tests end the process there).
    RecoveryCopyPendingStore::CrashPoint crash_point;
  };

  explicit SpareKeyService(Ports ports);
  SpareKeyService(const SpareKeyService&) = delete;
  SpareKeyService& operator=(const SpareKeyService&) = delete;

  // The binding of the account, the current client and its boundary; none
  // without a client, for an id that is not a canonical account id, or when
  // the account provider names another account.
  std::optional<SpareKeyBinding> capture(std::string_view account_id) const;

  // Reads only: its writes are the store's clean-ups and the clearing of a
  // rotation obligation that an absent slot settles. Any failure is
  // uncheckable.
  SpareKeyOutcome status(std::string_view account_id);
  SpareKeyOutcome status(const SpareKeyBinding& binding);
  SpareKeyOutcome refresh(std::string_view account_id) { return status(account_id); }
  SpareKeyOutcome refresh(const SpareKeyBinding& binding) { return status(binding); }

  // Only after the user accepted the disclosure. Any failure is unconfirmed
  // unless a more specific outcome applies.
  SpareKeyOutcome turn_on(std::string_view account_id);
  SpareKeyOutcome turn_on(const SpareKeyBinding& binding);
  SpareKeyOutcome reissue(std::string_view account_id) { return turn_on(account_id); }
  SpareKeyOutcome reissue(const SpareKeyBinding& binding) { return turn_on(binding); }

  // Sends the pending request again, with the same bytes and key, after
  // reading the server's slot and key id.
  SpareKeyOutcome retry(std::string_view account_id);
  SpareKeyOutcome retry(const SpareKeyBinding& binding);

  // Needs no local custody. Over pending state the store cannot read, it
  // removes that state once the server shows no copy.
  SpareKeyOutcome turn_off(std::string_view account_id);
  SpareKeyOutcome turn_off(const SpareKeyBinding& binding);

  // Records that the copy must be made again for `new_recovery_revision`
  // (at least 1, else core::ValueError "invalid_recovery_revision"). Raises
  // on any failure.
  void note_rotation_obligation(std::string_view account_id, std::int64_t new_recovery_revision);
  void note_rotation_obligation(const SpareKeyBinding& binding, std::int64_t new_recovery_revision);

 private:
  struct Context;
  struct Slot {
    std::optional<core::json::Value> entry;  // the operator custodian
    bool org_managed = false;
  };
  enum class Send { kFirst, kReplay };

  Context open(const SpareKeyBinding& binding);
  void check(const SpareKeyBinding& binding) const;
  template <class Operation>
  SpareKeyOutcome guarded(const SpareKeyBinding& binding, SpareKeyOutcome on_failure, Operation&& operation);

  Slot read_slot(Context& context);
  std::string server_key_id(Context& context);
  core::json::Value fetch_user_key(Context& context);
  bool local_custody_usable(const std::string& account_id) const;
  SpareKeyOutcome classify(Context& context, const Slot& slot, const std::optional<RotationObligation>& obligation);
  SpareKeyOutcome classify_active(const core::json::Value& entry, std::int64_t generation, bool obligation,
                                  bool usable) const;
  SpareKeyOutcome classify_rotation(Context& context, const core::json::Value& entry, const std::string& account_id);

  SpareKeyOutcome read_status(Context& context);
  SpareKeyOutcome do_turn_on(Context& context);
  SpareKeyOutcome do_retry(Context& context);
  SpareKeyOutcome do_turn_off(Context& context);
  std::string build_opt_in(Context& context, std::int64_t generation, PendingRecoveryOperationFields& fields);
  SpareKeyOutcome send_post(Context& context, const PendingRecoveryOperation& operation, const std::string& body,
                            Send send);
  SpareKeyOutcome send_delete(Context& context, const PendingRecoveryOperation& operation);
  SpareKeyOutcome after_refusal(Context& context);

  Ports ports_;
  std::recursive_mutex mutex_;
};

}  // namespace elvarin::custody
