// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/app_config.h"

// The only rules that move AppConfig's cache-owner markers across an account
// boundary (sign-in, session loss, sign-out, remote wipe, deletion). They fail
// closed: a cache whose owner cannot be proven belongs to someone else, so the
// next authenticated boundary wipes it.
//
// Pure: each changes the record in memory only; the caller saves it right
// after. No locking here: callers hold the account-data lock where a
// transition races with other account work.
namespace elvarin::core {

// Non-empty valid UTF-8 with no white space at either end. Ids are compared
// exactly as stored, so a change of case alone counts as another account.
bool is_stable_account_id(const std::optional<std::string>& account_id) noexcept;

// True when signing in `account_id` crosses the cache boundary, so the local
// cache must be wiped first.
bool cache_owner_changes(const AppConfig& config, const std::optional<std::string>& account_id) noexcept;

// True while cached content must stay hidden pending verification or cleanup.
bool cache_boundary_pending(const AppConfig& config) noexcept;

// True when a stored session survives without a bound cache owner.
bool unbound_session_requires_verification(const AppConfig& config, bool has_stored_session) noexcept;

// Keeps the owner e-mail when the session disappears involuntarily.
void remember_cache_owner_before_session_loss(AppConfig& config);

// Records that an erasure is starting or failed, keeping the owner.
void mark_cache_cleanup_pending(AppConfig& config);

// Records a newly signed-in account as the cache owner and asks for a full
// sync baseline. For an unstable id it first sets the cleanup and transition
// markers, so a caller that ignores the failure still cannot expose the
// cache, then throws ValueError
// "account_id must be a non-empty stable identifier".
void establish_signed_in_account(AppConfig& config, const std::optional<std::string>& account_id,
                                 const std::optional<std::string>& email);

// Clears the account-derived settings after a local sign-out. Preserving the
// owner keeps the owner fields and marks the cleanup pending.
void clear_account_configuration(AppConfig& config, bool preserve_cache_owner = false);

// Finishes a sign-out or deletion: a failed cleanup keeps its provenance
// (owner id, owner e-mail, pending marker); a successful one forgets the
// owner entirely.
void finalize_local_account_cleanup(AppConfig& config, bool successful);

}  // namespace elvarin::core
