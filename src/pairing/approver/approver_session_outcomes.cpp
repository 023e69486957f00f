// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// How a step of the approver ceremony ends: failures, their classification
// and the terminal rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>

#include "crypto/ed25519.h"
#include "crypto/pairing/bodies.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/encoding.h"
#include "crypto/pairing/fingerprint.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/transcript.h"
#include "custody/custody_error.h"
#include "net_port/transport_error.h"
#include "pairing/approver/approver_secrets_error.h"
#include "pairing/approver/approver_session.h"
#include "pairing/approver/approver_session_internal.h"
#include "pairing/relay/relay_errors.h"
#include "security/key_vault_error.h"
#include "security/secure_random.h"

namespace elvarin::pairing {

using approver_detail::IdentityError;
using approver_detail::KeyChange;
using approver_detail::to_wall;
using approver_detail::unix_seconds;
namespace cp = crypto::pairing;

void ApproverSession::delete_once() {
  if (delete_attempted_.exchange(true) || !row_) return;
  try {
    ports_.relay->stop_participation(row_->session_id);
  } catch (...) {
    // The relay's copy ends at its own expiry anyway.
  }
}

ApproverUpdate ApproverSession::terminate(ApproverState phase, ApproverReason reason,
                                          std::optional<ApproverCondition> condition) {
  return terminate_with(phase, to_token(reason), condition);
}

ApproverUpdate ApproverSession::terminate_with(ApproverState phase, std::string_view reason,
                                               std::optional<ApproverCondition> condition) {
  std::optional<ApproverDisposition> value;
  if (condition) value = disposition(*condition, row_ ? std::optional(row_->phase) : std::nullopt);
  if (row_ && is_pre_posted(row_->phase) && !row_->commit) {
    confirmation_.reset();
    ApproverRow row = row_->clone();
    row.phase = phase;
    row.terminal_state.reset();
    row.terminal_reason = std::string(reason);
    save_row(std::move(row));
    last_.reset();
    delete_once();
  }
  ApproverUpdate update = plain();
  if (condition) update.condition = std::string(to_token(*condition));
  update.disposition = value;
  return update;
}

ApproverUpdate ApproverSession::failure(ApproverCondition condition, std::int64_t attempt) {
  const bool pre_posted = row_ && is_pre_posted(row_->phase);
  if (pre_posted && deadline_ && condition != ApproverCondition::EXPIRED && deadline_passed()) {
    condition = ApproverCondition::EXPIRED;
  }
  const ApproverDisposition value = disposition(condition, row_ ? std::optional(row_->phase) : std::nullopt);
  if (pre_posted) {
    if (condition == ApproverCondition::KID_RETIRED) {
      return terminate(ApproverState::CANCELLED, ApproverReason::KEY_RETIRED, condition);
    }
    if (condition == ApproverCondition::EXPIRED) {
      return terminate(ApproverState::EXPIRED, ApproverReason::DEADLINE, condition);
    }
    if (value == ApproverDisposition::REFUSE_AND_CLEAR) {
      ApproverReason reason = ApproverReason::VERIFICATION;
      if (condition == ApproverCondition::MALFORMED || condition == ApproverCondition::UNKNOWN_STATE) {
        reason = ApproverReason::MALFORMED;
      } else if (condition == ApproverCondition::DISCOVERY_IDENTITY) {
        reason = ApproverReason::IDENTITY;
      } else if (condition == ApproverCondition::ADOPTION_REFUSAL) {
        reason = ApproverReason::ADOPTION_REFUSED;
      }
      return terminate(ApproverState::CANCELLED, reason, condition);
    }
  }
  ApproverUpdate update = with_condition(plain(), condition);
  update.reauthentication_required = condition == ApproverCondition::AUTH_REQUIRED;
  update.reread_required = condition == ApproverCondition::GENERATION_CONFLICT;
  const double remaining = pacing_remaining();
  if (value == ApproverDisposition::RETRY_BOUNDED && attempt >= 0 && attempt <= 4 && remaining > 0) {
    update.retry_after = std::min(std::pow(2.0, static_cast<double>(attempt)), remaining);
  }
  return update;
}

ApproverUpdate ApproverSession::classify(const std::exception_ptr& error, std::int64_t attempt) {
  using C = ApproverCondition;
  try {
    std::rethrow_exception(error);
  } catch (const KeyChange&) {
    return terminate(ApproverState::KEY_CHANGED, ApproverReason::KEY_CHANGED, C::DISCOVERY_IDENTITY);
  } catch (const IdentityError&) {
    return failure(C::DISCOVERY_IDENTITY, attempt);
  } catch (const cp::PairingError& e) {
    switch (e.code()) {
      case cp::PairingFailure::POLICY_SUBSTITUTION:
        return terminate(ApproverState::POLICY_SUBSTITUTION, ApproverReason::POLICY, C::DISCOVERY_IDENTITY);
      case cp::PairingFailure::IDENTITY_MISMATCH:
        return terminate(ApproverState::AUTHORITY_INCOMPATIBLE, ApproverReason::AUTHORITY);
      case cp::PairingFailure::CHECKPOINT_CAPACITY:
        return terminate(ApproverState::CHECKPOINT_CAPACITY, ApproverReason::CAPACITY);
      case cp::PairingFailure::DIGEST_MISMATCH:
        return terminate(ApproverState::CANCELLED, ApproverReason::VERIFICATION);
      default:
        return terminate(ApproverState::CANCELLED, ApproverReason::MALFORMED);
    }
  } catch (const PairingDeadlineExceededError&) {
    return failure(C::EXPIRED, attempt);
  } catch (const custody::CustodyError& e) {
    return failure(e.code() == custody::CustodyFailure::MISSING ? C::DISCOVERY_IDENTITY : C::STORAGE_FAILURE, attempt);
  } catch (const ApproverSecretsError&) {
    return failure(C::STORAGE_FAILURE, attempt);
  } catch (const security::KeyVaultError&) {
    return failure(C::STORAGE_FAILURE, attempt);
  } catch (const PairingRelayProtocolError&) {
    return failure(C::MALFORMED, attempt);
  } catch (const api::ElvarinAPIError& e) {
    if (e.status() == 401) return failure(C::AUTH_REQUIRED, attempt);
    const std::string& code = e.code();
    C condition = C::UNKNOWN_REFUSAL;
    if (code == "pairing_rate_limited")
      condition = C::RATE_LIMITED;
    else if (code == "pairing_relay_unavailable")
      condition = C::RELAY_UNAVAILABLE;
    else if (code == "pairing_generation_conflict")
      condition = C::GENERATION_CONFLICT;
    else if (code == "pairing_kid_retired")
      condition = C::KID_RETIRED;
    else if (code == "pairing_auth_required")
      condition = C::AUTH_REQUIRED;
    else if (code == "pairing_expired")
      condition = C::EXPIRED;
    else if (code == "transport_error")
      condition = C::TRANSPORT_ERROR;
    return failure(condition, attempt);
  } catch (const net::TransportError&) {
    return failure(C::TRANSPORT_ERROR, attempt);
  } catch (const core::TimeoutError&) {
    return failure(C::TRANSPORT_ERROR, attempt);
  } catch (const core::OSError&) {
    return failure(C::TRANSPORT_ERROR, attempt);
  } catch (...) {
    return failure(C::MALFORMED, attempt);
  }
}

ApproverUpdate ApproverSession::classify_guarded(const std::exception_ptr& error, std::int64_t attempt) {
  try {
    return classify(error, attempt);
  } catch (...) {
    // The terminal row could not be stored: keep what is stored and say so.
    confirmation_.reset();
    ApproverUpdate update;
    if (row_) {
      update.state = row_->phase;
      update.terminal_reason = row_->terminal_reason;
      update.generation = row_->generation;
    }
    update.condition = std::string(to_token(ApproverCondition::STORAGE_FAILURE));
    update.disposition = ApproverDisposition::REFUSE_AND_RETAIN;
    return update;
  }
}

}  // namespace elvarin::pairing
