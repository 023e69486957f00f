// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/key_epoch_archive.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/custody_operation_guard.h"
#include "custody/custody_store.h"
#include "custody/key_status_reader.h"
#include "custody/restoration_vocabulary.h"
#include "custody/restore_result_log.h"
#include "custody/rotation_fence_store.h"

namespace elvarin::custody {

// Restores full custody of one signed-in account on this device from the
// recovery words and the server's recovery blob, re-reads durable state
// after a crash (resume), attaches authenticated key identity to a keyless
// full record, and replaces custody after a verified key rotation.
//
// No public operation raises: every failure of the store, the vault, the
// codec, the blob or a port is a RestorationOutcome of closed values. The
// phrase is read once and never stored, returned or logged.
//
// Thread: workers only, never the GUI thread (the store waits on the
// vault). restore_from_words and resume hold the account's lease of the
// operation guard for the whole attempt; plan takes none. The attempt
// budget is spent only under that lease, but plan and other accounts' calls
// read and grow the same map, so it has a mutex of its own, held only
// around the map.
class RestorationService {
 public:
  using KeyStatusReading = std::function<KeyStatus()>;
  using RecoveryBlobReading = std::function<BlobFetch()>;
  // The credential boundary of the dispatch; only compared for equality.
  using AccountBoundary = std::function<std::uint64_t()>;
  // Wall-clock Unix seconds: stamps captured_at and is compared with the
  // ports' own stamps, so never a monotonic clock.
  using WallClock = std::function<double()>;
  // The assembled archive, fetched under the given credential boundary.
  using KeyEpochArchive = std::function<crypto::KeyEpochArchivePage(std::uint64_t boundary)>;
  using SessionIds = std::function<std::string()>;

  struct Options {
    // The host passes an ActiveAccountCustodyStore bound to the account of
    // record; must outlive the service.
    CustodyStore* store = nullptr;
    const crypto::RecoverySecretCodec* codec = nullptr;
    KeyStatusReading key_status;
    RecoveryBlobReading recovery_blob;
    AccountBoundary boundary;
    WallClock clock;
    int max_attempts = 5;
    double max_age = MAX_KEY_STATUS_AGE_SECONDS;
    std::shared_ptr<RotationFenceStore> rotation_fence;
    KeyEpochArchive key_epoch_archive;
    // Default: default_operation_guard().
    std::optional<CustodyOperationGuard> operation_guard;
    // Default: emit_restore_result.
    RestoreResultEmitter emit_result;
    // Default: core::uuid7.
    SessionIds session_ids;
  };

  // Performs no I/O. core::ValueError "invalid attempt budget" for fewer
  // than one attempt, "invalid key status age bound" for a bound that is
  // not finite and at least 0, "invalid restoration service" without a
  // store, codec or port.
  explicit RestorationService(Options options);

  // What this device may offer the account. Reads only.
  RestorationOutcome plan(std::string_view account_id) noexcept;
  // The phrase: 12 words, the QR text or the recovery key.
  RestorationOutcome restore_from_words(std::string_view account_id, std::string_view phrase) noexcept;
  // Interrupted-install clean-up, identity repair and the plan, after a
  // crash or when the restore screen opens.
  RestorationOutcome resume(std::string_view account_id) noexcept;

  // max_attempts less the attempts spent, never below 0.
  std::int64_t attempts_remaining(std::string_view account_id) const noexcept;

 private:
  struct Attempt;
  struct Reading;

  std::optional<std::uint64_t> read_boundary() const noexcept;
  bool boundary_holds(std::uint64_t captured) const noexcept;
  RestorationOutcome settle(RestorationOutcome outcome, std::uint64_t captured) const noexcept;
  PromotionEvidence promotion_evidence(const std::string& account) const noexcept;
  Reading read_ports() const noexcept;
  LocalCustody local_snapshot(const std::string& account) const noexcept;
  std::optional<std::int64_t> raised_epoch(const std::string& account) const noexcept;
  bool fence_same(const std::string& account, std::optional<std::int64_t> key_epoch,
                  std::int64_t raised) const noexcept;
  std::optional<double> sample_clock() const noexcept;
  bool fresh(const KeyStatus& status) const noexcept;
  RestorationOutcome plan_with(const std::string& account, const LocalCustody& local, const Reading& reading,
                               const PromotionEvidence& pending) const;
  RestorationOutcome spend(const std::string& account, RestorationRefusal refusal);
  // Needs spent_mutex_.
  std::int64_t remaining_locked(const std::string& account) const noexcept;

  RestorationOutcome attempt_restore(const std::string& account, std::string_view phrase, std::uint64_t captured);
  std::optional<RestorationOutcome> verify_rotation(Attempt& attempt) const;
  RestorationOutcome install(Attempt& attempt);
  bool replacement_ready(const Attempt& attempt, const std::string& session,
                         const CustodyRecord& record) const noexcept;
  RestorationOutcome resume_locked(const std::string& account, bool& pending_promotion,
                                   std::optional<CustodyRecord>& expected);
  void repair_identity(const std::string& account, const CustodyRecord& record, const Reading& reading,
                       std::uint64_t captured) const;
  void emit(const RestoreResult& result) const noexcept;

  Options options_;
  CustodyOperationGuard guard_;
  mutable std::mutex spent_mutex_;
  std::map<std::string, std::int64_t> spent_;  // guarded by spent_mutex_
};

}  // namespace elvarin::custody
