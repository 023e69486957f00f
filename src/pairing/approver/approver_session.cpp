// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_session.h"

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
#include "custody/custody_error.h"
#include "pairing/approver/approver_secrets_error.h"
#include "pairing/relay/relay_errors.h"
#include "security/key_vault_error.h"
#include "crypto/pairing/transcript.h"
#include "net/transport_error.h"
#include "pairing/approver/approver_session_internal.h"
#include "security/secure_random.h"

namespace elvarin::pairing {

using approver_detail::IdentityError;
using approver_detail::KeyChange;
using approver_detail::to_wall;
using approver_detail::unix_seconds;
namespace cp = crypto::pairing;

namespace {

void wipe(std::vector<std::byte>& bytes) noexcept {
  volatile std::byte* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = std::byte{0};
  bytes.clear();
}

bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The order active relay states advance in; none for the outside ones.
std::optional<int> rank_of(RelayState state) noexcept {
  switch (state) {
    case RelayState::CREATED: return 0;
    case RelayState::APPROVER_JOINED: return 1;
    case RelayState::OPENED: return 2;
    case RelayState::TRANSFERRED: return 3;
    case RelayState::ACKNOWLEDGED: return 4;
    default: return std::nullopt;
  }
}

std::string_view text_of(const security::SecureBytes& bytes) noexcept { return bytes.text(); }

}  // namespace

const PollBackoff& ApproverSession::backoff() {
  static const PollBackoff value(5, 1.0, 2.0, 5.0);
  return value;
}

ApproverSession::ApproverSession(ApproverSessionPorts ports) : ports_(std::move(ports)) {
  if (!ports_.wall_clock) ports_.wall_clock = [] { return unix_seconds(pairing::wall_now()); };
  if (!ports_.monotonic_clock) ports_.monotonic_clock = [] { return pairing::monotonic_now(); };
  if (!ports_.random_bytes) ports_.random_bytes = [](std::size_t n) { return security::random_secret(n); };
  if (!ports_.authority_provider) ports_.authority_provider = [] { return cp::LocalAuthority(); };
  if (!ports_.operation_guard) ports_.operation_guard = process_operation_guard();
  if (!ports_.credential_boundary) ports_.credential_boundary = [] { return std::optional<std::int64_t>(); };
}

ApproverSession::~ApproverSession() = default;

double ApproverSession::wall_now() const { return ports_.wall_clock(); }
double ApproverSession::monotonic_now() const { return ports_.monotonic_clock(); }

// ---- updates ----

ApproverUpdate ApproverSession::plain() {
  ApproverUpdate update;
  if (row_) {
    update.state = row_->phase;
    update.terminal_reason = row_->terminal_reason;
    update.generation = row_->generation;
  }
  update.remaining_seconds = display_remaining_seconds();
  return update;
}

ApproverUpdate ApproverSession::with_condition(ApproverUpdate update, ApproverCondition condition) {
  update.condition = std::string(to_token(condition));
  update.disposition = disposition(condition, row_ ? std::optional(row_->phase) : std::nullopt);
  return update;
}

ApproverUpdate ApproverSession::local(ApproverLocalCondition condition, ApproverDisposition value) {
  ApproverUpdate update = plain();
  update.condition = std::string(to_token(condition));
  update.disposition = value;
  return update;
}

std::optional<std::int64_t> ApproverSession::display_remaining_seconds() {
  std::lock_guard lock(ceremony_lock_);
  if (!row_ || is_terminal(row_->phase) || !deadline_) return std::nullopt;
  const double mono = monotonic_now();
  const double remaining = std::max(0.0, deadline_->remaining(to_wall(wall_now()), mono));
  const double expiry = mono + remaining;
  if (!display_expiry_ || expiry < *display_expiry_) display_expiry_ = expiry;
  const auto value = static_cast<std::int64_t>(std::floor(std::max(0.0, std::min(remaining, *display_expiry_ - mono))));
  if (row_->phase == ApproverState::POSTED && value == 0) return std::nullopt;
  return value;
}

double ApproverSession::pacing_remaining() {
  if (!row_ || is_terminal(row_->phase)) return 0;
  if (row_->phase == ApproverState::POSTED) {
    if (!row_->commit) return 0;
    return std::max(0.0, reconciliation_deadline(*row_) - wall_now());
  }
  if (!deadline_) return 0;
  return std::max(0.0, deadline_->remaining(to_wall(wall_now()), monotonic_now()));
}

bool ApproverSession::deadline_passed() {
  return deadline_ && deadline_->remaining(to_wall(wall_now()), monotonic_now()) <= 0;
}

void ApproverSession::shorten_deadline(const RelaySession& snapshot) {
  if (!deadline_) return;
  try {
    deadline_ = deadline_->shorten(snapshot.expires_at, to_wall(wall_now()), monotonic_now());
  } catch (const PairingDeadlineExceededError&) {
    // A relay expiry far behind local time: already passed on both clocks.
    deadline_ = PairingDeadline(to_wall(wall_now()), monotonic_now());
  }
}

void ApproverSession::save_row(ApproverRow row) {
  const ApproverState expected = row_->phase;
  row_ = ports_.secrets->save(expected, ApproverRow::make(std::move(row)));
}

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
    if (code == "pairing_rate_limited") condition = C::RATE_LIMITED;
    else if (code == "pairing_relay_unavailable") condition = C::RELAY_UNAVAILABLE;
    else if (code == "pairing_generation_conflict") condition = C::GENERATION_CONFLICT;
    else if (code == "pairing_kid_retired") condition = C::KID_RETIRED;
    else if (code == "pairing_auth_required") condition = C::AUTH_REQUIRED;
    else if (code == "pairing_expired") condition = C::EXPIRED;
    else if (code == "transport_error") condition = C::TRANSPORT_ERROR;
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

// ---- joining ----

ApproverUpdate ApproverSession::begin(const std::string& account_id, const RelaySession& discovered) {
  std::lock_guard lock(ceremony_lock_);
  if (row_ || invalidated()) return plain();
  try {
    boundary_ = ports_.credential_boundary();
    const std::optional<custody::CustodyRecord> record = ports_.custody.read_record(account_id);
    if (!record || record->metadata().account_id != account_id) throw IdentityError("custody");
    if (!record->key_id()) return local(ApproverLocalCondition::KEY_UPDATE_NEEDED, ApproverDisposition::REFUSE_AND_RETAIN);
    if (discovered.account_id != account_id) throw IdentityError("snapshot");
    const double now = wall_now();
    const double mono = monotonic_now();
    deadline_ = PairingDeadline::start(to_wall(now), mono, kCeremonySeconds);
    shorten_deadline(discovered);
    security::SecureBytes d_a = ports_.random_bytes(32);
    ApproverRow row;
    row.account_id = account_id;
    row.session_id = discovered.session_id;
    row.kid = *record->key_id();
    row.phase = ApproverState::DISCOVERED;
    row.c_n = discovered.c_N;
    row.expires_at = unix_seconds(discovered.expires_at);
    row.generation = discovered.generation;
    if (record->checkpoint()) row.approver_checkpoint = *record->checkpoint();
    row.d_a = std::move(d_a);
    row.created_at = now;
    row.deadline_wall = unix_seconds(deadline_->wall_expires_at());
    row.deadline_monotonic = deadline_->monotonic_expires_at();
    row_ = ports_.secrets->save(std::nullopt, ApproverRow::make(std::move(row)));
    {
      std::lock_guard account_lock(account_mutex_);
      account_ = account_id;
    }
    last_ = std::make_shared<const RelaySession>(discovered);
    if (discovered.kid != row_->kid) throw KeyChange("kid");
    if (deadline_passed()) return terminate(ApproverState::EXPIRED, ApproverReason::DEADLINE);
    return plain();
  } catch (...) {
    return classify_guarded(std::current_exception(), 0);
  }
}

ApproverUpdate ApproverSession::advance(std::int64_t attempt) {
  std::lock_guard lock(ceremony_lock_);
  if (!row_ || !is_pre_posted(row_->phase)) return plain();
  if (row_->phase == ApproverState::DISCOVERED) return receive({"discovery", last_, std::nullopt, attempt});
  if (mismatch_requested_.load()) return mismatch();
  if (invalidated()) return cancel();
  if (pacing_remaining() <= 0) return receive({"check_deadline", nullptr, std::nullopt, attempt});
  try {
    const double mono = monotonic_now();
    if (mono < next_poll_) {
      ApproverUpdate update = plain();
      update.retry_after = std::min(next_poll_ - mono, pacing_remaining());
      return update;
    }
    ApproverRow stored = ports_.secrets->read(row_->account_id, row_->session_id);
    if (!same_row(stored, *row_)) confirmation_.reset();
    row_ = std::move(stored);
    if (!is_pre_posted(row_->phase)) {
      ApproverUpdate update = plain();
      update.disposition = ApproverDisposition::REFUSE_AND_RETAIN;
      return update;
    }
    const RelaySession snapshot = ports_.relay->poll_session(row_->session_id, last_.get());
    next_poll_ = monotonic_now() + backoff().delay_after(static_cast<int>(std::min<std::int64_t>(5, std::max<std::int64_t>(1, attempt + 1))));
    const std::string kind = row_->phase == ApproverState::IDENTITY_OK ? "params_reply" : "document";
    return receive({kind, std::make_shared<const RelaySession>(snapshot), std::nullopt, attempt});
  } catch (...) {
    next_poll_ = monotonic_now() + kFailedPollWait;
    return classify_guarded(std::current_exception(), attempt);
  }
}

ApproverUpdate ApproverSession::receive(const ApproverInput& input) {
  std::lock_guard lock(ceremony_lock_);
  if (!row_) return plain();
  try {
    ApproverRow stored = ports_.secrets->read(row_->account_id, row_->session_id);
    if (!same_row(stored, *row_)) confirmation_.reset();
    row_ = std::move(stored);
    if (input.kind == "failure") {
      return failure(input.condition.value_or(ApproverCondition::UNKNOWN_REFUSAL), input.attempt);
    }
    if (!is_pre_posted(row_->phase)) {
      if (input.kind == "document" && row_->commit && input.document) return receipt(*input.document);
      ApproverUpdate update = plain();
      update.disposition = ApproverDisposition::REFUSE_AND_RETAIN;
      return update;
    }
    const auto end_by_mismatch = [this] {
      return row_->phase == ApproverState::COMPARE
                 ? terminate(ApproverState::MISMATCH, ApproverReason::MISMATCH)
                 : terminate(ApproverState::CANCELLED, ApproverReason::MALFORMED);
    };
    if (mismatch_requested_.load()) return end_by_mismatch();
    if (invalidated() || input.kind == "cancel") return terminate(ApproverState::CANCELLED, ApproverReason::CANCELLED);
    if (deadline_passed()) return terminate(ApproverState::EXPIRED, ApproverReason::DEADLINE, ApproverCondition::EXPIRED);
    if (input.kind == "mismatch") return end_by_mismatch();
    if (input.kind == "check_deadline") return plain();
    if (input.kind != "discovery" && input.kind != "params_reply" && input.kind != "document") {
      return failure(ApproverCondition::UNKNOWN_REFUSAL, input.attempt);
    }
    if (!input.document) return failure(ApproverCondition::MALFORMED, input.attempt);
    return process(*input.document, input.kind);
  } catch (...) {
    return classify_guarded(std::current_exception(), input.attempt);
  }
}

custody::CustodyRecord ApproverSession::require_custody() {
  std::optional<custody::CustodyRecord> record = ports_.custody.read_record(row_->account_id);
  if (!record || record->metadata().account_id != row_->account_id) throw IdentityError("custody");
  if (record->key_id() != row_->kid) throw KeyChange("kid");
  return std::move(*record);
}

ApproverUpdate ApproverSession::process(const RelaySession& s, std::string_view kind) {
  const ApproverRow& row = *row_;
  if (s.account_id != row.account_id || s.session_id != row.session_id || s.kid != row.kid ||
      !same_bytes(s.c_N, row.c_n) || s.generation < row.generation) {
    throw IdentityError("snapshot");
  }
  if (last_) {
    const auto now_rank = rank_of(s.state);
    const auto last_rank = rank_of(last_->state);
    if (now_rank && last_rank && *now_rank < *last_rank) throw IdentityError("regression");
  }
  shorten_deadline(s);
  {
    ApproverRow next = row_->clone();
    next.generation = s.generation;
    next.expires_at = std::min(next.expires_at, unix_seconds(s.expires_at));
    if (deadline_) {
      next.deadline_wall = unix_seconds(deadline_->wall_expires_at());
      next.deadline_monotonic = deadline_->monotonic_expires_at();
    }
    save_row(std::move(next));
  }
  if (s.state == RelayState::EXPIRED || deadline_passed()) return failure(ApproverCondition::EXPIRED, 0);
  if (s.state == RelayState::CANCELLED || s.state == RelayState::FAILED) {
    return failure(ApproverCondition::UNKNOWN_REFUSAL, 0);
  }
  const custody::CustodyRecord record = require_custody();
  switch (row_->phase) {
    case ApproverState::DISCOVERED:
      if (kind != "discovery" || s.state != RelayState::CREATED) throw IdentityError("discovery");
      post_params();
      if (!is_pre_posted(row_->phase)) return plain();
      {
        // Durable before the POST; the reply is checked at once.
        const RelaySession reply = ports_.relay->post_approver_params(
            row_->session_id, row_->approver_params->bytes(), s.generation, &s);
        last_ = std::make_shared<const RelaySession>(s);
        return process(reply, "params_reply");
      }
    case ApproverState::IDENTITY_OK: {
      if (kind != "params_reply" || !s.approver_params ||
          (s.state != RelayState::APPROVER_JOINED && s.state != RelayState::OPENED) ||
          !same_bytes(s.approver_params->payload, row_->approver_params->bytes())) {
        throw IdentityError("params");
      }
      ApproverRow next = row_->clone();
      next.phase = ApproverState::PARAMS_POSTED;
      save_row(std::move(next));
      break;
    }
    case ApproverState::PARAMS_POSTED:
    case ApproverState::COMPARE:
      if (s.approver_params && !same_bytes(s.approver_params->payload, row_->approver_params->bytes())) {
        throw IdentityError("params");
      }
      if (row_->phase == ApproverState::COMPARE) {
        if (s.opening && !same_bytes(s.opening->payload, row_->opening->bytes())) throw IdentityError("opening");
      } else if (s.opening) {
        reach_compare(s, record);
      }
      break;
    default:
      break;
  }
  last_ = std::make_shared<const RelaySession>(s);
  if (confirmation_) confirmation_->relay_document = last_;
  return plain();
}

void ApproverSession::post_params() {
  const ApproverPublicIdentity identity = ports_.public_identity(row_->account_id, row_->kid);
  if (identity.account_id != row_->account_id || identity.kid != row_->kid) throw IdentityError("registry");
  core::json::Value body = core::json::Value::object();
  body["d_A"] = cp::encode_base64url(row_->d_a->bytes());
  body["UK.pub"] = cp::encode_base64url(identity.uk_public);
  body["UAK.pub"] = cp::encode_base64url(identity.uak_public);
  body["CKPT_A"] = cp::encode_base64url(row_->approver_checkpoint);
  std::string text = cp::encode_body("approver_params", body);
  ApproverRow next = row_->clone();
  next.phase = ApproverState::IDENTITY_OK;
  next.approver_params = security::SecureBytes::copy_of(std::string_view(text));
  std::fill(text.begin(), text.end(), '\0');
  save_row(std::move(next));
  if (invalidated()) {
    terminate(ApproverState::CANCELLED, ApproverReason::CANCELLED);
  } else if (deadline_passed()) {
    terminate(ApproverState::EXPIRED, ApproverReason::DEADLINE, ApproverCondition::EXPIRED);
  }
}

std::vector<std::byte> ApproverSession::pin_uak(const custody::CustodyRecord& record,
                                                const ApproverPublicIdentity& identity) {
  std::optional<crypto::CustodyMaterial> material = record.custody_material(custody::CustodyPurpose::RECOVERY);
  if (!material) throw IdentityError("material");
  const auto derived = crypto::ed25519_public_key(material->uak.bytes());
  material->uk.wipe();
  material->uak.wipe();
  std::vector<std::byte> pinned(derived.begin(), derived.end());
  const cp::Bytes stated = cp::decode_base64url(
      cp::decode_body("approver_params", text_of(*row_->approver_params)).at("UAK.pub").get<std::string>(), 32);
  if (!same_bytes(pinned, identity.uak_public) || !same_bytes(pinned, stated)) throw IdentityError("uak");
  return pinned;
}

void ApproverSession::reach_compare(const RelaySession& s, const custody::CustodyRecord& record) {
  if (s.state != RelayState::OPENED) throw IdentityError("opening");
  const std::string_view opening_text(reinterpret_cast<const char*>(s.opening->payload.data()), s.opening->payload.size());
  const core::json::Value opening = cp::decode_body("opening", opening_text);
  const std::vector<cp::Checkpoint> ckpt_n =
      cp::decode_checkpoint(cp::decode_base64url(opening.at("CKPT_N").get<std::string>()));
  const cp::Bytes e_n = cp::decode_base64url(opening.at("e_N.pub").get<std::string>(), 32);
  const cp::Bytes r_n = cp::decode_base64url(opening.at("r_N").get<std::string>(), 32);
  cp::commitment_digest({row_->account_id, row_->kid, row_->session_id, e_n, ckpt_n, r_n},
                        std::span<const std::byte>(row_->c_n));
  const core::json::Value params = cp::decode_body("approver_params", text_of(*row_->approver_params));
  cp::TranscriptFields fields;
  fields.account_id = row_->account_id;
  fields.kid = row_->kid;
  fields.session_id = row_->session_id;
  fields.uk_pub = cp::decode_base64url(params.at("UK.pub").get<std::string>(), 32);
  fields.uak_pub = cp::decode_base64url(params.at("UAK.pub").get<std::string>(), 32);
  fields.d_a.assign(row_->d_a->bytes().begin(), row_->d_a->bytes().end());
  fields.e_n_pub = e_n;
  fields.ckpt_a = cp::decode_checkpoint(row_->approver_checkpoint);
  fields.ckpt_n = ckpt_n;
  cp::Bytes t;
  try {
    t = cp::transcript(fields);
  } catch (...) {
    wipe(fields.d_a);
    throw;
  }
  wipe(fields.d_a);
  const std::vector<cp::Checkpoint> live =
      record.checkpoint() ? cp::decode_checkpoint(*record.checkpoint()) : std::vector<cp::Checkpoint>{};
  const cp::LocalAuthority authority = ports_.authority_provider();
  (void)cp::local_remerge(cp::merge(fields.ckpt_a, ckpt_n), live, authority);
  cp::PreparedFingerprint prepared = cp::prepare_fingerprint(t, live, authority);
  const ApproverPublicIdentity identity = ports_.public_identity(row_->account_id, row_->kid);
  if (identity.account_id != row_->account_id || identity.kid != row_->kid) throw IdentityError("registry");
  std::vector<std::byte> pinned = pin_uak(record, identity);
  ApproverRow next = row_->clone();
  next.phase = ApproverState::COMPARE;
  next.opening = security::SecureBytes::copy_of(std::span<const std::byte>(s.opening->payload));
  next.H = std::vector<std::byte>(prepared.digest.begin(), prepared.digest.end());
  next.uak_public = std::move(pinned);
  save_row(std::move(next));
  confirmation_ = ApproverConfirmation{std::move(t), prepared.fingerprint, nullptr};
  wipe(prepared.transcript);
}

std::optional<ApproverConfirmation> ApproverSession::pending_confirmation() {
  std::lock_guard lock(ceremony_lock_);
  if (!row_ || !confirmation_ || invalidated() || mismatch_requested_.load()) return std::nullopt;
  try {
    const ApproverRow stored = ports_.secrets->read(row_->account_id, row_->session_id);
    if (stored.phase != ApproverState::COMPARE || stored.commit || !same_row(stored, *row_)) return std::nullopt;
    if (pacing_remaining() <= 0) return std::nullopt;
    const std::optional<custody::CustodyRecord> record = ports_.custody.read_record(row_->account_id);
    if (!record || record->key_id() != row_->kid) return std::nullopt;
    return confirmation_;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- cancellation ----

ApproverUpdate ApproverSession::cancel() {
  std::lock_guard lock(ceremony_lock_);
  if (row_ && row_->phase == ApproverState::POSTED) {
    polling_stopped_ = true;
    return plain();
  }
  return receive({"cancel", nullptr, std::nullopt, 0});
}

bool ApproverSession::request_mismatch() {
  std::lock_guard lock(dispatch_lock_);
  if (transfer_claimed_) return false;
  mismatch_requested_.store(true);
  invalidate_tokens();
  return true;
}

ApproverUpdate ApproverSession::mismatch() {
  std::lock_guard lock(ceremony_lock_);
  if (!request_mismatch()) return local(ApproverLocalCondition::TOO_LATE, ApproverDisposition::REFUSE_AND_RETAIN);
  return receive({"mismatch", nullptr, std::nullopt, 0});
}

void ApproverSession::request_local_cleanup() {
  delete_attempted_.store(true);
  invalidated_.store(true);
  invalidate_tokens();
}

void ApproverSession::invalidate_tokens() {
  std::string account;
  {
    std::lock_guard lock(account_mutex_);
    account = account_;
  }
  if (ports_.gate_issuer && !account.empty()) ports_.gate_issuer->invalidate(account);
}

ApproverUpdate ApproverSession::invalidate() {
  invalidated_.store(true);
  invalidate_tokens();
  std::unique_lock lock(ceremony_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return ApproverUpdate{};
  return cancel();
}

std::ostream& operator<<(std::ostream& out, const ApproverSession&) { return out << "<ApproverSession redacted>"; }

}  // namespace elvarin::pairing
