// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "custody/custody_error.h"
#include "custody/custody_record.h"
#include "custody/custody_status.h"
#include "custody/installation_status.h"
#include "custody/pending_promote.h"
#include "security/key_vault_error.h"

namespace elvarin::custody {

// The custody status screen's display state from what this device holds and
// what the server holds. Pure: no I/O, no install, no retry; answers copy
// keys and offered actions, never display text. Any thread.

enum class PresentationState {
  CHECKING,                        // "checking"
  NOT_AVAILABLE_FOR_THIS_ACCOUNT,  // "not_available_for_this_account"
  NO_CUSTODY_ON_THIS_DEVICE,       // "no_custody_on_this_device"
  PENDING,                         // "pending"
  PAIRED_DEVICE_ONLY,              // "paired_device_only"
  SETUP_IN_PROGRESS,               // "setup_in_progress"
  ANOTHER_DEVICE_HOLDS_KEY,        // "another_device_holds_key"
  UNKNOWN,                         // "unknown"
  CURRENT,                         // "current"
  STALE,                           // "stale"
  ROTATED_ON_ANOTHER_DEVICE,       // "rotated_on_another_device"
  ROTATED_NO_RECOVERY_COPY,        // "rotated_no_recovery_copy"
};

// Why a state is unknown.
enum class Reason {
  LOCAL_CUSTODY_UNREADABLE,  // "local_custody_unreadable"
  OFFLINE,                   // "offline"
  SIGN_IN_NEEDED,            // "sign_in_needed"
  SERVER_UNAVAILABLE,        // "server_unavailable"
  RESPONSE_UNREADABLE,       // "response_unreadable"
  UNSUPPORTED_VERSION,       // "unsupported_version"
  NOT_RECONFIRMED,           // "not_reconfirmed"
  ACCOUNT_UNAVAILABLE,       // "account_unavailable"
  CUSTODY_AMBIGUOUS,         // "custody_ambiguous"
};

enum class Action {
  RESTORE,  // "restore": restore custody from the recovery words
  REPLACE,  // "replace": replace this device's custody
  REVEAL,   // "reveal": show the recovery words
};

// The server reading as the presentation sees it; the same values as the
// key-status states, less not_registered.
enum class FetchState {
  KEY,                  // "key"
  CLOSED_GATE,          // "closed_gate"
  OFFLINE,              // "offline"
  UNAUTHENTICATED,      // "unauthenticated"
  UNAVAILABLE,          // "unavailable"
  UNREADABLE,           // "unreadable"
  UNSUPPORTED_VERSION,  // "unsupported_version"
};

std::string_view to_token(PresentationState state) noexcept;
std::string_view to_token(Reason reason) noexcept;
std::string_view to_token(Action action) noexcept;
std::string_view to_token(FetchState state) noexcept;
std::ostream& operator<<(std::ostream& out, PresentationState state);
std::ostream& operator<<(std::ostream& out, Reason reason);
std::ostream& operator<<(std::ostream& out, Action action);

// A pair of copy-table keys.
struct CopyKeys {
  std::string title;
  std::string body;

  // The stem's ".title" and ".body" keys.
  static CopyKeys of_stem(std::string_view stem);

  friend bool operator==(const CopyKeys&, const CopyKeys&) = default;
};

std::ostream& operator<<(std::ostream& out, const CopyKeys& keys);

// A metadata snapshot of local custody supplied by the caller; never key
// material and never a vault read of its own. Prints only its failure.
struct LocalCustody {
  std::optional<CustodyStatus> status;
  std::optional<InstallationStatus> installation;
  // An unknown commit counts as a marker.
  std::optional<PendingPromote> ambiguity_marker;
  std::optional<Reason> failure;

  // Nothing gives the empty snapshot; a record gives its metadata,
  // installation and ambiguity marker (no secret accessor is used).
  static LocalCustody from_record(const std::optional<CustodyRecord>& record);
  static LocalCustody from_error(const CustodyError& error);
  static LocalCustody from_error(const security::KeyVaultInteractionRequired& error);
  static LocalCustody from_error(const security::KeyVaultUnavailable& error);
};

std::ostream& operator<<(std::ostream& out, const LocalCustody& local);

// The identifier-free server reading. The digest is never printed.
struct CustodyKeyFetch {
  FetchState state = FetchState::UNAVAILABLE;
  std::optional<std::int64_t> rrev;
  std::optional<std::string> blob_digest;
  // The recovery blob's format version "v"; only 2 is supported.
  std::optional<std::int64_t> key_version;
  // The caller's content-mode fact, never inferred from the reading.
  bool sealed_account = false;
};

std::ostream& operator<<(std::ostream& out, const CustodyKeyFetch& fetch);

// What the presentation's local side may be: a complete snapshot, a bare
// status, or nothing.
using LocalReading = std::variant<std::monostate, LocalCustody, CustodyStatus>;

// The payload members a presentation may carry; which ones depends on the
// state.
struct PresentationFields {
  std::optional<Reason> reason;
  std::optional<std::int64_t> rrev;
  std::optional<double> confirmed_at;  // Unix seconds
  std::optional<std::int64_t> local_rrev;
  std::optional<std::int64_t> server_rrev;
};

// One display state. Unknown carries exactly a reason, current exactly
// rrev and confirmed_at, stale exactly local_rrev and server_rrev; every
// other state nothing. Any other combination is core::ValueError "invalid
// custody presentation".
class CustodyPresentation {
 public:
  explicit CustodyPresentation(PresentationState state, PresentationFields fields = {});

  static CustodyPresentation unknown(Reason reason) {
    return CustodyPresentation(PresentationState::UNKNOWN, {.reason = reason});
  }

  PresentationState state() const noexcept { return state_; }
  const std::optional<Reason>& reason() const noexcept { return fields_.reason; }
  const std::optional<std::int64_t>& rrev() const noexcept { return fields_.rrev; }
  const std::optional<double>& confirmed_at() const noexcept { return fields_.confirmed_at; }
  const std::optional<std::int64_t>& local_rrev() const noexcept { return fields_.local_rrev; }
  const std::optional<std::int64_t>& server_rrev() const noexcept { return fields_.server_rrev; }

  // The reason's pair for unknown, the state's pair otherwise.
  CopyKeys copy_keys() const;
  std::vector<Action> actions() const;

  // First rule that applies wins; see the status screen's state table.
  static CustodyPresentation reconcile(const LocalReading& local, const CustodyKeyFetch& fetch, double confirmed_at,
                                       bool rotation_raised = false);
  // The display state when the server holds no registered key.
  static CustodyPresentation for_unregistered_key(const LocalReading& local);

 private:
  PresentationState state_;
  PresentationFields fields_;
};

// State and reason only.
std::ostream& operator<<(std::ostream& out, const CustodyPresentation& presentation);

// The state and reason tables.
CopyKeys state_copy_keys(PresentationState state);
CopyKeys reason_copy_keys(Reason reason);
std::vector<Action> state_actions(PresentationState state);

// Projects the custody status screen from two injected readings.
// Construction performs no I/O.
class CustodyPresentationModel {
 public:
  // The active account's local custody; raises only CustodyError,
  // KeyVaultInteractionRequired or KeyVaultUnavailable for a failed read.
  using CustodyReading = std::function<LocalReading()>;
  // The account's server reading, or nothing for an unregistered key.
  using CustodyKeyFetching = std::function<std::optional<CustodyKeyFetch>()>;
  using RotationRaised = std::function<bool()>;

  CustodyPresentationModel(CustodyReading store, CustodyKeyFetching fetch, RotationRaised rotation_raised = {});

  // Fetches first; a closed gate skips the local read. Failures of the
  // callables other than the three named types reach the caller.
  CustodyPresentation refresh(double confirmed_at) const;

 private:
  CustodyReading store_;
  CustodyKeyFetching fetch_;
  RotationRaised rotation_raised_;
};

}  // namespace elvarin::custody
