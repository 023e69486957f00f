// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_operation_guard.h"

#include <atomic>
#include <ostream>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "custody/custody_ids.h"

namespace elvarin::custody {
namespace {

// Keeps at most one pairing or restoration lease per account and judges from stored rows whether a
// pairing is still under way. Leases sit in a mutex-guarded map keyed by canonical account id,
// shared by guards derived through with_secrets; rows are read with the mutex released. acquire
// places its lease, checks the rows if it is for a restoration, then confirms the lease, and the
// caller later hands the token to release. UNCERTAIN blocks a restoration just as ACTIVE does.
std::optional<std::string> canonical(std::string_view account_id) {
  try {
    return normalized_account_id(account_id);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

LeaseToken next_token() {
  // One counter serves every guard in the process, starting at token 1. Relaxed order is enough
  // because only uniqueness matters; the mutex orders the leases themselves.
  static std::atomic<std::uint64_t> serial{0};
  return LeaseToken{serial.fetch_add(1, std::memory_order_relaxed) + 1};
}

// Phases after which a row can never complete.
bool finished_phase(std::string_view phase) {
  return phase == "corrupt" || phase == "expired" || phase == "terminal" || phase == "installed";
}

// Reports no pairing folder, which reads as CLEAR, so a guard on this source is blocked by leases
// alone and never gets as far as read_row.
class NoPairingRows final : public PairingSecretsSource {
 public:
  std::optional<std::filesystem::path> pairing_folder(const std::string&) override { return std::nullopt; }
  PairingRow read_row(const std::string&, const std::string&) override { throw core::RuntimeError("no pairing rows"); }
  bool deletion_intent(const std::string&, const std::string&) override { return false; }
  double wall_now() override { return 0.0; }
  double monotonic_now() override { return 0.0; }
};

}  // namespace

std::string_view to_token(PairingActivity activity) noexcept {
  switch (activity) {
    case PairingActivity::CLEAR:
      return "clear";
    case PairingActivity::ACTIVE:
      return "active";
    case PairingActivity::UNCERTAIN:
      return "uncertain";
  }
  return "";
}

std::string_view to_token(CustodyOperation operation) noexcept {
  switch (operation) {
    case CustodyOperation::PAIRING:
      return "pairing";
    case CustodyOperation::RESTORATION:
      return "restoration";
  }
  // Reached only by a value cast from outside the enumeration; acquire uses the empty token to
  // refuse it.
  return "";
}

CustodyOperation custody_operation_from_token(std::string_view token) {
  if (token == "pairing") return CustodyOperation::PAIRING;
  if (token == "restoration") return CustodyOperation::RESTORATION;
  throw core::ValueError("unknown custody operation");
}

std::ostream& operator<<(std::ostream& out, PairingActivity activity) { return out << to_token(activity); }
std::ostream& operator<<(std::ostream& out, const LeaseToken& token) { return out << "LeaseToken#" << token.serial; }

CustodyOperationGuard::CustodyOperationGuard(PairingSecretsFactory secrets)
    : CustodyOperationGuard(std::make_shared<Shared>(), std::move(secrets)) {}

CustodyOperationGuard::CustodyOperationGuard(std::shared_ptr<Shared> shared, PairingSecretsFactory secrets)
    : shared_(std::move(shared)), secrets_(std::move(secrets)) {}

CustodyOperationGuard CustodyOperationGuard::with_secrets(PairingSecretsFactory secrets) const {
  // The new guard sees and changes the same leases; only the source of rows differs.
  return CustodyOperationGuard(shared_, std::move(secrets));
}

std::optional<LeaseToken> CustodyOperationGuard::acquire(std::string_view account_id, std::string_view operation) {
  return acquire(account_id, custody_operation_from_token(operation));
}

std::optional<LeaseToken> CustodyOperationGuard::acquire(std::string_view account_id, CustodyOperation operation) {
  if (to_token(operation).empty()) throw core::ValueError("unknown custody operation");
  const std::optional<std::string> account = canonical(account_id);
  if (!account) return std::nullopt;
  const LeaseToken token = next_token();
  {
    // Taken before the rows are read, so a pairing racing with this
    // restoration sees the lease.
    std::lock_guard lock(shared_->mutex);
    // Any lease blocks, even one for the same operation: acquiring is not reentrant.
    if (shared_->leases.contains(*account)) return std::nullopt;
    shared_->leases.emplace(*account, Lease{operation, token});
  }
  if (operation == CustodyOperation::RESTORATION && persisted_pairing_activity(*account) != PairingActivity::CLEAR) {
    // Without this the account would stay leased under a token no caller holds. The row check
    // turns its own failures into UNCERTAIN, so an exception from it cannot skip this step.
    release(*account, token);
    return std::nullopt;
  }
  // The lease may have been replaced while the mutex was free: if token 1 was invalidated and
  // another caller now holds token 2, the entry exists but is not ours.
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->leases.find(*account);
  // An invalidate in between makes the acquire fail.
  if (found == shared_->leases.end() || found->second.token != token || found->second.operation != operation) {
    return std::nullopt;
  }
  return token;
}

void CustodyOperationGuard::release(std::string_view account_id, const LeaseToken& token) {
  const std::optional<std::string> account = canonical(account_id);
  if (!account) return;
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->leases.find(*account);
  // The token must match, so a late release by a holder whose lease was invalidated cannot drop
  // its successor's lease.
  if (found != shared_->leases.end() && found->second.token == token) shared_->leases.erase(found);
}

void CustodyOperationGuard::invalidate(std::string_view account_id) {
  const std::optional<std::string> account = canonical(account_id);
  if (!account) return;
  std::lock_guard lock(shared_->mutex);
  // Takes no token: whoever holds the lease loses it, and that holder's later release finds
  // nothing to erase.
  shared_->leases.erase(*account);
}

PairingActivity CustodyOperationGuard::pairing_activity(std::string_view account_id) {
  // A restoration lease does not count here, and an id that is not canonical falls through to the
  // row check, which answers UNCERTAIN.
  if (const std::optional<std::string> account = canonical(account_id)) {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->leases.find(*account);
    if (found != shared_->leases.end() && found->second.operation == CustodyOperation::PAIRING) {
      return PairingActivity::ACTIVE;
    }
  }
  return persisted_pairing_activity(account_id);
}

PairingActivity CustodyOperationGuard::persisted_pairing_activity(std::string_view account_id) {
  try {
    const std::optional<std::string> account = canonical(account_id);
    // Having no source is doubt, whereas a source that names no folder is a definite CLEAR below.
    if (!account || !secrets_) return PairingActivity::UNCERTAIN;
    const std::shared_ptr<PairingSecretsSource> source = secrets_();
    if (!source) return PairingActivity::UNCERTAIN;
    const std::optional<std::filesystem::path> folder = source->pairing_folder(*account);
    if (!folder) return PairingActivity::CLEAR;
    std::error_code error;
    // Links are not followed, so a link in the folder's place fails the directory test below and
    // yields UNCERTAIN, even if it points to a real folder.
    const auto status = std::filesystem::symlink_status(*folder, error);
    if (error) {
      return error == std::errc::no_such_file_or_directory ? PairingActivity::CLEAR : PairingActivity::UNCERTAIN;
    }
    if (!std::filesystem::exists(status)) return PairingActivity::CLEAR;
    if (!std::filesystem::is_directory(status)) return PairingActivity::UNCERTAIN;
    bool live = false;
    for (const auto& item : std::filesystem::directory_iterator(*folder)) {
      const std::filesystem::path name = item.path().filename();
      if (name.extension() != ".json") continue;
      // An unreadable row is never permission.
      const std::string session = name.stem().string();
      const PairingRow row = source->read_row(*account, session);
      // A row must carry the session id its file is named by; otherwise it may describe another
      // session and settles nothing.
      if (row.session_id != session) return PairingActivity::UNCERTAIN;
      // The loop goes on after a live row, since a later unreadable or mismatched one must still
      // turn the answer into UNCERTAIN.
      if (active_pairing_row(*source, *account, row)) live = true;
    }
    return live ? PairingActivity::ACTIVE : PairingActivity::CLEAR;
  } catch (...) {
    // Any failure reading the rows leaves the answer open, never clear.
    return PairingActivity::UNCERTAIN;
  }
}

bool CustodyOperationGuard::blocks_restoration(std::string_view account_id) {
  return pairing_activity(account_id) != PairingActivity::CLEAR;
}

bool CustodyOperationGuard::active_pairing_row(PairingSecretsSource& source, const std::string& account_id,
                                               const PairingRow& row) {
  // Any one of these marks ends the row, whatever its deadlines say, so they are tested before the
  // clocks.
  if (row.committed_at || row.secrets_deleted || row.tombstone || finished_phase(row.phase) ||
      source.deletion_intent(account_id, row.session_id)) {
    return false;
  }
  const double wall = source.wall_now();
  // An attempted receipt acknowledgement keeps the row live until retention ends, even past its
  // deadlines: with an end of 1000, 999 is live and 1000 is not.
  if (row.receipt_ack_attempted && row.retention_end && wall < *row.retention_end) return true;
  // Both clocks must be short of their deadlines, so setting the wall clock back cannot revive a
  // row whose monotonic deadline has passed. A row lacking either deadline is not live.
  return row.wall_deadline && row.monotonic_deadline && wall < *row.wall_deadline &&
         source.monotonic_now() < *row.monotonic_deadline;
}

CustodyOperationGuard& default_operation_guard() {
  // Built once, on first use, and shared by all callers, so they contend for the same leases.
  static CustodyOperationGuard guard([] { return std::make_shared<NoPairingRows>(); });
  return guard;
}

}  // namespace elvarin::custody
