// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace elvarin::pairing {

class PairingSessionSecrets;

// The pairing controller's own small files in a new-device account folder,
// beside the store's rows (which never read them) and outliving them:
//   ".revocation"                    the account's revocation generation, 32
//                                    lowercase hex, no line end (absent: the
//                                    empty generation)
//   "<session>.controller-owned"     a tag line, "\n", then the account's
//                                    generation when the marker was first
//                                    written
// A session is revoked when its marker's generation differs from the
// account's. Files are written by the durable write (exclusive temporary,
// sync, rename, folder sync) and never deleted. Nothing here opens the
// credential vault, the network or the toolkit.
//
// Thread: no locks; the controller calls these on its worker, the host's
// erase step from its clean-up path.

inline constexpr std::string_view kRevocationFile = ".revocation";
inline constexpr std::string_view kOwnedSuffix = ".controller-owned";
inline constexpr std::string_view kSingleAttemptTag = "single-attempt-v1";
inline constexpr std::string_view kBaselineQueuedTag = "baseline-queued-v1";

// Whether a controller owns (or might own) the session: true for ids that
// are not canonical version-7 UUIDs, a link anywhere on the path, a read
// error or an existing marker. Never raises. A null store means the
// default new-device pairing root.
bool controller_owned(std::string_view account_id, std::string_view session_id,
                      const PairingSessionSecrets* store = nullptr) noexcept;

// Writes the marker with the single-attempt tag and the account's current
// generation unless one exists (either tag stays as it is). Raises the
// store's errors, so the step needing the marker stops.
void mark_controller_owned(PairingSessionSecrets& store, std::string_view account_id, std::string_view session_id);

// Rewrites an existing marker with the baseline tag and its owned
// generation, so revocation keeps applying. Raises MISSING without one.
void mark_baseline_queued(PairingSessionSecrets& store, std::string_view account_id, std::string_view session_id);

bool baseline_queued(PairingSessionSecrets& store, std::string_view account_id, std::string_view session_id);

// The account's generation (empty without ".revocation"); the session's
// owned generation (none without a marker). Read errors raise.
std::string account_generation(PairingSessionSecrets& store, std::string_view account_id);
std::optional<std::string> owned_generation(PairingSessionSecrets& store, std::string_view account_id,
                                            std::string_view session_id);
// The marker exists and its generation is not the account's.
bool session_revoked(PairingSessionSecrets& store, std::string_view account_id, std::string_view session_id);

// Publishes a fresh generation, then begins the store's secret deletion
// for every session with a row file (".json"), creating the account
// folder when missing. The generation comes first, so a session a later
// step finds without a deletion intent is still seen as revoked.
void revoke_account(PairingSessionSecrets& store, std::string_view account_id);

// For the local erase step when no controller exists: revokes the account
// under the default new-device root when its folder exists there, through
// a file-only store (no vault, zero clocks); otherwise nothing.
void revoke_persisted_account(const std::optional<std::string>& account_id);

}  // namespace elvarin::pairing
