// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/config/account_transitions.h"

#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::core {

// Moves the cache-owner and pending markers of an AppConfig as accounts sign in, drop out or are
// cleaned up, and answers whether cached content still belongs to a proven account. The queries
// rest on one test of an id, so a missing, blank or unreadable id never matches, not even itself.
// The changes share no state beyond the record passed in: a sign-in binds the owner, and a cleanup
// keeps or forgets it depending on whether it succeeded.
bool is_stable_account_id(const std::optional<std::string>& account_id) noexcept {
  if (!account_id.has_value() || account_id->empty()) return false;
  if (!unicode::is_valid_utf8(*account_id)) return false;
  try {
    const std::u32string decoded = unicode::decode(*account_id);
    // front() and back() need at least one code point, which the empty test above ensures. Code
    // points are tested rather than bytes because white space outside ASCII takes several bytes in
    // UTF-8.
    return !unicode::is_space(decoded.front()) && !unicode::is_space(decoded.back());
  } catch (...) {
    return false;  // cannot be read: fail closed
  }
}

bool cache_owner_changes(const AppConfig& config, const std::optional<std::string>& account_id) noexcept {
  // An unfinished cleanup outranks a matching id: account "u1" returning to a cache owned by "u1"
  // still gets true.
  if (config.cache_cleanup_pending) return true;
  if (!is_stable_account_id(account_id) || !is_stable_account_id(config.cache_owner_id)) return true;
  return *account_id != *config.cache_owner_id;
}

bool cache_boundary_pending(const AppConfig& config) noexcept {
  if (config.cache_cleanup_pending || config.authentication_transition_pending || config.sync_baseline_pending) {
    return true;
  }
  // A record that names an account but cannot prove which.
  return !is_stable_account_id(config.cache_owner_id) &&
         (config.cache_owner_email.has_value() || config.auth_email.has_value());
}

bool unbound_session_requires_verification(const AppConfig& config, bool has_stored_session) noexcept {
  return has_stored_session && !is_stable_account_id(config.cache_owner_id);
}

void remember_cache_owner_before_session_loss(AppConfig& config) {
  // Only fills a gap: an owner e-mail already recorded stays, even when auth_email differs.
  if (!config.cache_owner_email.has_value() && config.auth_email.has_value() && !config.auth_email->empty()) {
    config.cache_owner_email = config.auth_email;
  }
}

void mark_cache_cleanup_pending(AppConfig& config) {
  remember_cache_owner_before_session_loss(config);
  config.cache_cleanup_pending = true;
}

void establish_signed_in_account(AppConfig& config, const std::optional<std::string>& account_id,
                                 const std::optional<std::string>& email) {
  if (!is_stable_account_id(account_id)) {
    config.cache_cleanup_pending = true;
    config.authentication_transition_pending = true;
    throw ValueError("account_id must be a non-empty stable identifier");
  }
  config.auth_email = email;
  config.cache_owner_email = email;
  config.cache_owner_id = account_id;
  config.cache_cleanup_pending = false;
  config.authentication_transition_pending = false;
  config.sync_baseline_pending = true;
  // The old cursor may stem from another account, and a full baseline must not resume from it.
  config.sync_cursor.reset();
}

void clear_account_configuration(AppConfig& config, bool preserve_cache_owner) {
  config.auth_email.reset();
  config.authentication_transition_pending = false;
  config.sync_baseline_pending = false;
  config.sync_cursor.reset();
  config.language = std::string("en");
  config.organization_allow_export.reset();
  config.organization_require_app_lock.reset();
  config.organization_offline_access_days.reset();
  config.organization_transcript_retention_days.reset();
  config.organization_participant_notification_required.reset();
  config.organization_policy_checked_at.reset();
  config.organization_policy_checked_monotonic.reset();
  config.organization_policy_checked_boot_epoch.reset();
  config.organization_name.reset();
  if (preserve_cache_owner) {
    config.cache_cleanup_pending = true;
  } else {
    config.cache_owner_email.reset();
    config.cache_owner_id.reset();
    config.cache_cleanup_pending = false;
  }
}

void finalize_local_account_cleanup(AppConfig& config, bool successful) {
  // Must come first: the next call resets auth_email, the only source here for a missing owner
  // e-mail.
  if (!successful) mark_cache_cleanup_pending(config);
  clear_account_configuration(config, !successful);
}

}  // namespace elvarin::core
