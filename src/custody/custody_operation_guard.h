// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::custody {

enum class PairingActivity {
  CLEAR,      // "clear"
  ACTIVE,     // "active"
  UNCERTAIN,  // "uncertain"
};

// The two operations that install custody and must never overlap for one
// account.
enum class CustodyOperation {
  PAIRING,      // "pairing"
  RESTORATION,  // "restoration"
};

std::string_view to_token(PairingActivity activity) noexcept;
std::string_view to_token(CustodyOperation operation) noexcept;
// core::ValueError "unknown custody operation" for any other text.
CustodyOperation custody_operation_from_token(std::string_view token);
std::ostream& operator<<(std::ostream& out, PairingActivity activity);

// What the guard reads of one authenticated pairing row. Times are Unix
// seconds on the wall clock, except the monotonic deadline (seconds of the
// source's monotonic clock).
struct PairingRow {
  std::string session_id;
  std::optional<double> committed_at;
  bool secrets_deleted = false;
  bool tombstone = false;
  std::string phase;
  // The receipt acknowledgement was delivered or attempted at least once.
  bool receipt_ack_attempted = false;
  // When the row stops counting, as the pairing store computes it.
  std::optional<double> retention_end;
  std::optional<double> wall_deadline;
  std::optional<double> monotonic_deadline;
};

// The pairing store as the guard reads it, with the clocks it was built
// with. Each member may raise; the guard counts any failure as uncertain.
class PairingSecretsSource {
 public:
  virtual ~PairingSecretsSource() = default;
  // The account's pairing folder; nothing (or a folder that does not
  // exist) when the account has none.
  virtual std::optional<std::filesystem::path> pairing_folder(const std::string& account_id) = 0;
  // The authenticated row of the session a "<session>.json" file is named
  // after; raises when it is gone, fails authentication or is malformed.
  virtual PairingRow read_row(const std::string& account_id, const std::string& session_id) = 0;
  virtual bool deletion_intent(const std::string& account_id, const std::string& session_id) = 0;
  virtual double wall_now() = 0;
  virtual double monotonic_now() = 0;
};

// A new source per probe.
using PairingSecretsFactory = std::function<std::shared_ptr<PairingSecretsSource>()>;

// The holder's proof of a lease: a serial number unique in the process,
// compared by value, never by address.
struct LeaseToken {
  std::uint64_t serial = 0;
  friend bool operator==(const LeaseToken&, const LeaseToken&) = default;
};

std::ostream& operator<<(std::ostream& out, const LeaseToken& token);

// One in-memory lease per account for pairing or restoration, and pairing
// activity derived from the stored pairing rows. It writes no flag of its
// own: a probe never expires a row, prunes a file or treats an unreadable
// row as permission.
//
// Thread: any; callers run acquire and the probes on workers since they
// read files and the vault. One re-entrant lock, shared with every guard
// derived through with_secrets, guards the lease table; rows are read
// outside it.
class CustodyOperationGuard {
 public:
  explicit CustodyOperationGuard(PairingSecretsFactory secrets);

  // A guard that reads rows through `secrets` and shares this guard's lock
  // and leases.
  CustodyOperationGuard with_secrets(PairingSecretsFactory secrets) const;

  // Nothing while the account holds any lease, when a restoration meets
  // pairing rows that are not clear, or when the lease was invalidated
  // meanwhile. An account id that is not a version-7 UUID gets nothing.
  std::optional<LeaseToken> acquire(std::string_view account_id, CustodyOperation operation);
  std::optional<LeaseToken> acquire(std::string_view account_id, std::string_view operation);
  // Only the current holder's token gives the lease back.
  void release(std::string_view account_id, const LeaseToken& token);
  void invalidate(std::string_view account_id);

  // Active while a pairing lease is held, else the persisted activity.
  PairingActivity pairing_activity(std::string_view account_id);
  PairingActivity persisted_pairing_activity(std::string_view account_id);
  bool blocks_restoration(std::string_view account_id);

  // Whether one stored row still counts as live.
  static bool active_pairing_row(PairingSecretsSource& source, const std::string& account_id, const PairingRow& row);

 private:
  struct Lease {
    CustodyOperation operation;
    LeaseToken token;
  };
  struct Shared {
    std::recursive_mutex mutex;
    std::map<std::string, Lease> leases;
  };

  CustodyOperationGuard(std::shared_ptr<Shared> shared, PairingSecretsFactory secrets);

  std::shared_ptr<Shared> shared_;
  PairingSecretsFactory secrets_;
};

// The process-wide guard, created on first use. Until pairing lands nothing
// writes pairing rows, so its source reports no pairing folder; callers
// bind their own source with with_secrets.
CustodyOperationGuard& default_operation_guard();

}  // namespace elvarin::custody
