// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The new device's ceremony up to and through the comparison gate.
#include "pairing/new_device/pairing_session.h"

#include <algorithm>

#include "core/error.h"
#include "crypto/hpke.h"
#include "crypto/pairing/bodies.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/transcript.h"
#include "custody/custody_error.h"
#include "custody/custody_store.h"
#include "pairing/new_device/session_time.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"

namespace elvarin::pairing::new_device {
namespace cp = crypto::pairing;
namespace {

constexpr std::string_view kConfirmationMagic = "ELC1";

cp::Bytes bytes_of(std::span<const std::byte> span) { return cp::Bytes(span.begin(), span.end()); }

security::SecureBytes secure(std::span<const std::byte> span) { return security::SecureBytes::copy_of(span); }

// A version-7 UUID from the wall clock and ten random bytes.
std::string session_uuid(WallTime wall, std::span<const std::byte> random16) {
  std::array<std::byte, 16> id{};
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
  for (int i = 0; i < 6; ++i) id[i] = static_cast<std::byte>((ms >> (8 * (5 - i))) & 0xff);
  for (int i = 6; i < 16; ++i) id[i] = random16[i];
  id[6] = (id[6] & std::byte{0x0f}) | std::byte{0x70};
  id[8] = (id[8] & std::byte{0x3f}) | std::byte{0x80};
  return cp::uuid7_text(id);
}

std::string pairing_code(std::span<const std::byte> random7) {
  std::uint64_t value = 0;
  for (std::byte b : random7) value = (value << 8) | static_cast<std::uint64_t>(b);
  return cp::encode_code(static_cast<std::int64_t>(value & ((std::uint64_t{1} << 50) - 1)));
}

std::string text_of(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// "ELC1", the fingerprint shown, H and T: the local record of the decision.
cp::Bytes confirmation_record(std::string_view fingerprint, std::span<const std::byte> h,
                              std::span<const std::byte> t) {
  cp::Bytes out;
  cp::append(out, kConfirmationMagic);
  cp::append(out, fingerprint);
  cp::append(out, h);
  cp::append(out, t);
  return out;
}

cp::Bytes b64_member(const core::json::Value& body, const char* name) {
  return cp::decode_base64url(body.at(name).get<std::string>());
}

}  // namespace

PairingSession::PairingSession(PairingSessionPorts ports) : ports_(std::move(ports)) {
  if (!ports_.relay || !ports_.secrets || !ports_.custody || !ports_.wall_clock || !ports_.monotonic_clock ||
      !ports_.authority || !ports_.live_checkpoint || !ports_.random_bytes || !ports_.recovery_revision) {
    throw core::ValueError("Pairing session ports are incomplete.");
  }
}

PairingSession::~PairingSession() = default;

// ---- create ---------------------------------------------------------------

PairingView PairingSession::create(std::string_view account_id, std::string_view kid,
                                   std::optional<cp::Bytes> live_checkpoint) {
  if (session_id_) return snapshot();
  try {
    create_steps(account_id, kid, std::move(live_checkpoint));
  } catch (...) {
    handle(std::current_exception(), true);
  }
  return snapshot();
}

void PairingSession::create_steps(std::string_view account_id, std::string_view kid,
                                  std::optional<cp::Bytes> live_checkpoint) {
  const WallTime wall = ports_.wall_clock();
  deadline_ = PairingDeadline::start(wall, ports_.monotonic_clock(), SESSION_LIFETIME_SECONDS);
  security::SecureBytes id_random = ports_.random_bytes(16);
  security::SecureBytes code_random = ports_.random_bytes(7);
  security::SecureBytes e_n = ports_.random_bytes(32);
  security::SecureBytes r_n = ports_.random_bytes(32);
  if (id_random.size() != 16 || code_random.size() != 7 || e_n.size() != 32 || r_n.size() != 32) {
    throw core::ValueError("Random source answered the wrong length.");
  }
  const std::string session_id = session_uuid(wall, id_random.bytes());
  const std::string code = pairing_code(code_random.bytes());
  const cp::Bytes checkpoint_n = live_checkpoint ? std::move(*live_checkpoint) : ports_.live_checkpoint();
  const auto e_pub = crypto::x25519_public_key(e_n.bytes());
  const cp::Digest c_n =
      cp::commitment_digest(cp::CommitmentFields{std::string(account_id), std::string(kid), session_id, bytes_of(e_pub),
                                                 cp::decode_checkpoint(checkpoint_n), bytes_of(r_n.bytes())});

  account_id_ = std::string(account_id);
  session_id_ = session_id;
  PairingSessionRecordFields fields;
  fields.session_id = session_id;
  fields.account_id = std::string(account_id);
  fields.kid = std::string(kid);
  fields.e_n_private = std::move(e_n);
  fields.r_n = std::move(r_n);
  fields.c_n = secure(c_n);
  fields.checkpoint_n = secure(checkpoint_n);
  fields.phase = RowPhase::CREATED;
  std::tie(fields.deadline_wall, fields.deadline_monotonic) = deadline_fields(*deadline_);
  fields.display_code = code;
  save(std::move(fields));

  const cp::Digest code_digest = cp::code_digest(account_id, code);
  const RelaySession created =
      ports_.relay->create_session(session_id, account_id, kid, c_n, code_digest, deadline_->wall_expires_at());
  validate_binding(created);
  shorten_by(created);
  PairingSessionRecordFields next = current_fields();
  next.phase = RowPhase::AWAITING_APPROVER;
  save(std::move(next));
  accept_before_gate(created);
}

// ---- snapshots --------------------------------------------------------------

void PairingSession::validate_binding(const RelaySession& snapshot) const {
  bool bound = record_.has_value();
  if (bound) {
    const auto& f = record_->fields();
    bound = snapshot.account_id == f.account_id && snapshot.kid == f.kid && snapshot.session_id == f.session_id &&
            snapshot.c_N.size() == f.c_n.size() &&
            std::equal(snapshot.c_N.begin(), snapshot.c_N.end(), f.c_n.bytes().begin());
  }
  if (bound && previous_) {
    bound = snapshot.generation >= previous_->generation &&
            (!previous_->transfer_posted_at || snapshot.transfer_posted_at == previous_->transfer_posted_at);
  }
  if (!bound) throw PairingRelayProtocolError("The relay snapshot does not belong to this session.");
}

void PairingSession::end_from_relay(const RelaySession& snapshot) {
  switch (snapshot.state) {
    case RelayState::EXPIRED:
      finish(PairingTerminal::EXPIRED);
      return;
    case RelayState::CANCELLED:
      finish(PairingTerminal::CANCELLED, true);
      return;
    default:
      finish(PairingTerminal::REJECTED);
  }
}

void PairingSession::accept_before_gate(const RelaySession& snapshot) {
  validate_binding(snapshot);
  if (is_terminal(snapshot.state)) {
    end_from_relay(snapshot);
    return;
  }
  if (snapshot.approver_params) pin_params(snapshot);
  if (ended()) return;
  if (phase_ == PairingPhase::COMPARE && snapshot.transfer) {
    retain_transfer(snapshot);
    if (ended()) return;
  }
  previous_ = snapshot;
}

void PairingSession::pin_params(const RelaySession& snapshot) {
  const cp::Bytes& body = snapshot.approver_params->payload;
  const auto& stored = record_->fields().approver_params;
  if (stored) {
    if (stored->size() != body.size() || !std::equal(body.begin(), body.end(), stored->bytes().begin())) {
      finish(PairingTerminal::PARAMS_MUTATED);
    }
    return;
  }
  const core::json::Value decoded = cp::decode_body("approver_params", text_of(body));
  const cp::Bytes ckpt_a = b64_member(decoded, "CKPT_A");
  const auto list_a = cp::decode_checkpoint(ckpt_a);
  (void)cp::merge(list_a, cp::decode_checkpoint(record_->fields().checkpoint_n.bytes()));
  PairingSessionRecordFields next = current_fields();
  next.approver_params = secure(body);
  next.checkpoint_a = secure(ckpt_a);
  next.phase = RowPhase::AWAITING_APPROVER;
  save(std::move(next));
  params_pinned_ = true;
}

// ---- transcript and comparison ------------------------------------------------

cp::Bytes PairingSession::rebuild_transcript() {
  const auto& f = record_->fields();
  require(f.approver_params.has_value() && f.checkpoint_a.has_value());
  const core::json::Value params = cp::decode_body("approver_params", f.approver_params->text());
  const cp::Bytes ckpt_a = b64_member(params, "CKPT_A");
  require(ckpt_a.size() == f.checkpoint_a->size() &&
          std::equal(ckpt_a.begin(), ckpt_a.end(), f.checkpoint_a->bytes().begin()));
  params_pinned_ = true;
  const auto e_pub = crypto::x25519_public_key(f.e_n_private.bytes());
  const auto ckpt_n = cp::decode_checkpoint(f.checkpoint_n.bytes());
  (void)cp::commitment_digest(
      cp::CommitmentFields{f.account_id, f.kid, f.session_id, bytes_of(e_pub), ckpt_n, bytes_of(f.r_n.bytes())},
      f.c_n.bytes());
  cp::Bytes t = cp::transcript(cp::TranscriptFields{f.account_id, f.kid, f.session_id, b64_member(params, "UK.pub"),
                                                    b64_member(params, "UAK.pub"), b64_member(params, "d_A"),
                                                    bytes_of(e_pub), cp::decode_checkpoint(ckpt_a), ckpt_n});
  if (f.transcript) {
    const cp::Digest h = cp::sha256(t);
    require(f.transcript->size() == t.size() && std::equal(t.begin(), t.end(), f.transcript->bytes().begin()) &&
            f.transcript_hash && f.transcript_hash->size() == h.size() &&
            std::equal(h.begin(), h.end(), f.transcript_hash->bytes().begin()));
  }
  return t;
}

bool PairingSession::prepare_comparison() {
  const cp::Bytes t = rebuild_transcript();
  const auto live = cp::decode_checkpoint(ports_.live_checkpoint());
  try {
    prepared_ = cp::prepare_fingerprint(t, live, ports_.authority());
  } catch (const cp::PairingError& error) {
    if (error.code() != cp::PairingFailure::IDENTITY_MISMATCH) throw;
    finish(PairingTerminal::AUTHORITY_INCOMPATIBLE);
    return false;
  }
  return true;
}

void PairingSession::validate_confirmation() {
  const auto& confirmed = record_->fields().confirmed;
  bool valid = confirmed.has_value();
  if (valid) {
    try {
      const cp::Bytes t = rebuild_transcript();
      const cp::Digest h = cp::sha256(t);
      const cp::Digest f = cp::sha256(cp::fingerprint_preimage(h));
      const cp::Bytes expected = confirmation_record(cp::fingerprint_encoding(std::span(f).first(10)), h, t);
      valid = expected.size() == confirmed->size() &&
              std::equal(expected.begin(), expected.end(), confirmed->bytes().begin());
    } catch (const cp::PairingError&) {
      valid = false;
    }
  }
  require(valid);
}

cp::Bytes PairingSession::opening_body() const {
  const auto& f = record_->fields();
  const auto e_pub = crypto::x25519_public_key(f.e_n_private.bytes());
  const core::json::Value body{{"CKPT_N", cp::encode_base64url(f.checkpoint_n.bytes())},
                               {"e_N.pub", cp::encode_base64url(e_pub)},
                               {"r_N", cp::encode_base64url(f.r_n.bytes())}};
  const std::string encoded = cp::encode_body("opening", body);
  return bytes_of(cp::bytes_of(encoded));
}

}  // namespace elvarin::pairing::new_device

namespace elvarin::pairing::new_device {

// ---- advance ------------------------------------------------------------------

PairingView PairingSession::advance(const std::optional<RelaySession>& given) {
  if (retryable_ == RetryableState::CLEANUP_PENDING) retry_cleanup();
  if (cancel_requested_.exchange(false)) return cancel();
  // An acknowledgement whose outcome is unknown is never sent again.
  if (retryable_ == RetryableState::RECEIPT_UNCONFIRMED) return reconcile_receipt();
  if (blocked_ || terminal_ || !record_ || phase_ == PairingPhase::INSTALLED || phase_ == PairingPhase::TERMINAL) {
    return snapshot();
  }
  bool polled = false;
  int attempts = 0;
  try {
    advance_steps(given, polled, attempts);
    if (polled && !ended()) {
      failed_polls_ = 0;
      next_poll_at_ = 0;
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    handle(failure, false);
    if (polled && !ended() && retryable_ && is_paced(*retryable_)) schedule_next_poll(failure, attempts);
  }
  return snapshot();
}

void PairingSession::advance_steps(const std::optional<RelaySession>& given, bool& polled, int& attempts) {
  if (!committed_to_install()) {
    try {
      require_active();
    } catch (const PairingDeadlineExceededError&) {
      finish(PairingTerminal::EXPIRED);
      return;
    }
  }
  const auto& f = record_->fields();
  const bool early = phase_ == PairingPhase::CREATED || phase_ == PairingPhase::AWAITING_APPROVER;
  const bool needs_poll = !given && ((early && (!f.approver_params || !previous_)) ||
                                     (phase_ == PairingPhase::AWAITING_TRANSFER && !f.retained_transfer));
  if (needs_poll && ports_.monotonic_clock() < next_poll_at_) return;
  retryable_.reset();
  const bool after_gate = phase_ == PairingPhase::AWAITING_TRANSFER || phase_ == PairingPhase::VERIFYING;
  if (phase_ == PairingPhase::OPENED) {
    finish(PairingTerminal::REJECTED);
    return;
  }
  if (given) {
    validate_binding(*given);
    if (after_gate) {
      accept_after_gate(*given);
    } else {
      shorten_by(*given);
      accept_before_gate(*given);
    }
  } else if (after_gate) {
    if (!f.retained_transfer) poll_for_transfer(polled, attempts);
  } else if (phase_ == PairingPhase::COMPARE) {
    return;
  } else if (f.approver_params && !previous_) {
    polled = true;
    attempts = 1;
    const RelaySession polled_snapshot = ports_.relay->poll_session(*session_id_, nullptr);
    validate_binding(polled_snapshot);
    shorten_by(polled_snapshot);
    if (is_terminal(polled_snapshot.state)) {
      accept_before_gate(polled_snapshot);
    } else {
      previous_ = polled_snapshot;
    }
  } else if (f.approver_params) {
    open_once();
  } else {
    polled = true;
    attempts = ports_.backoff.max_attempts();
    const auto accept = [this](const RelaySession& candidate) {
      validate_binding(candidate);
      previous_ = candidate;
      return candidate.approver_params.has_value() || is_terminal(candidate.state);
    };
    const RelaySession* previous = previous_ ? &*previous_ : nullptr;
    PollResult result = ports_.relay->poll_until(*session_id_, *deadline_, accept, previous, ports_.backoff);
    validate_binding(result.session);
    carry_deadline(result.deadline);
    accept_before_gate(result.session);
  }
  if (!ended() && record_ && (phase_ == PairingPhase::AWAITING_TRANSFER || phase_ == PairingPhase::VERIFYING) &&
      record_->fields().retained_transfer) {
    verify_retained();
  }
}

void PairingSession::open_once() {
  if (!prepare_comparison()) return;
  const cp::Bytes body = opening_body();
  PairingSessionRecordFields opened = current_fields();
  opened.phase = RowPhase::OPENED;
  opened.transcript = secure(prepared_->transcript);
  opened.transcript_hash = secure(prepared_->digest);
  opened.display_code.clear();
  save(std::move(opened));
  require_active();
  RelaySession response;
  try {
    response = ports_.relay->post_open(*session_id_, body, previous_->generation, &*previous_);
    validate_binding(response);
    shorten_by(response);
    require_active();
  } catch (...) {
    // The open's outcome is unknown and it is never repeated.
    handle(std::current_exception(), true);
    return;
  }
  if (is_terminal(response.state)) {
    accept_before_gate(response);
    return;
  }
  previous_ = response;
  if (!prepare_comparison()) return;
  PairingSessionRecordFields compare = current_fields();
  compare.phase = RowPhase::COMPARE;
  save(std::move(compare));
  if (response.transfer) retain_transfer(response);
}

// ---- the gate -------------------------------------------------------------------

PairingView PairingSession::confirm(bool matches) {
  if (cancel_requested_.exchange(false)) return cancel();
  if (blocked_ || terminal_ || !record_ || phase_ != PairingPhase::COMPARE || !prepared_ ||
      record_->fields().confirmed) {
    return snapshot();
  }
  try {
    confirm_steps(matches);
  } catch (...) {
    handle(std::current_exception(), false);
  }
  return snapshot();
}

void PairingSession::confirm_steps(bool matches) {
  require_active();
  if (!matches) {
    finish(PairingTerminal::MISMATCH);
    return;
  }
  PairingSessionRecordFields next = current_fields();
  std::optional<PairingDeadline> retention;
  if (next.retained_transfer) retention = retention_deadline(*next.retained_transfer);
  next.confirmed = secure(confirmation_record(prepared_->fingerprint, prepared_->digest, prepared_->transcript));
  next.phase = RowPhase::AWAITING_TRANSFER;
  if (retention) std::tie(next.deadline_wall, next.deadline_monotonic) = deadline_fields(*retention);
  save(std::move(next));
  if (retention) deadline_ = retention;
}

// ---- cancel, resume, invalidate ------------------------------------------------------

PairingView PairingSession::cancel() {
  const bool allowed = !blocked_ && !terminal_ && record_ && !record_->fields().confirmed &&
                       (phase_ == PairingPhase::CREATED || phase_ == PairingPhase::AWAITING_APPROVER ||
                        phase_ == PairingPhase::OPENED || phase_ == PairingPhase::COMPARE);
  if (!allowed) return snapshot();
  try {
    ports_.relay->stop_participation(*session_id_);
  } catch (...) {
    // Leaving the relay session to expire is harmless; the local end is what counts.
  }
  finish(PairingTerminal::CANCELLED);
  return snapshot();
}

PairingView PairingSession::resume(std::string_view account_id, std::string_view session_id) {
  if (session_id_) return snapshot();
  account_id_ = std::string(account_id);
  session_id_ = std::string(session_id);
  try {
    resume_steps(account_id, session_id);
  } catch (...) {
    handle(std::current_exception(), false);
  }
  return snapshot();
}

void PairingSession::resume_steps(std::string_view account_id, std::string_view session_id) {
  const std::optional<PairingCatalogueRow> row = ports_.secrets->read_row(account_id, session_id);
  if (row && (row->secrets_deleted || row->phase == RowPhase::TERMINAL || row->phase == RowPhase::CORRUPT ||
              row->phase == RowPhase::EXPIRED || row->phase == RowPhase::INSTALLED)) {
    // Already over: report it as stored, and write nothing.
    if (row->phase == RowPhase::INSTALLED) {
      phase_ = PairingPhase::INSTALLED;
      return;
    }
    phase_ = PairingPhase::TERMINAL;
    if (row->terminal_or_installed) {
      terminal_ = terminal_read_back(*row->terminal_or_installed).value_or(PairingTerminal::REJECTED);
    } else if (row->phase == RowPhase::EXPIRED) {
      terminal_ = PairingTerminal::EXPIRED;
    } else if (row->phase == RowPhase::CORRUPT) {
      terminal_ = PairingTerminal::CORRUPT;
    } else {
      terminal_ = PairingTerminal::REJECTED;
    }
    return;
  }
  record_.emplace(ports_.secrets->read(account_id, session_id));
  if (const auto phase = pairing_phase_of(record_->phase())) phase_ = *phase;
  if (phase_ == PairingPhase::AWAITING_TRANSFER || phase_ == PairingPhase::VERIFYING) validate_confirmation();
  // The wall leg decides; the monotonic leg restarts on this process's clock.
  const WallTime wall_expiry = wall_time(record_->deadline_wall());
  const double left = std::max(0.0, unix_seconds(wall_expiry) - wall_seconds());
  deadline_ = PairingDeadline(wall_expiry, ports_.monotonic_clock() + left);
  if (phase_ == PairingPhase::OPENED) {
    finish(PairingTerminal::REJECTED);
    return;
  }
  if (phase_ == PairingPhase::COMPARE) {
    require(record_->fields().transcript.has_value() && !record_->fields().confirmed.has_value());
    (void)prepare_comparison();
  }
}

void PairingSession::invalidate() {
  if (installed_) return;
  if (account_id_ && session_id_ && (!terminal_ || blocked_)) {
    const std::optional<PairingCatalogueRow> row = ports_.secrets->read_row(*account_id_, *session_id_);
    if (row && row->staging_session_id == *session_id_ && !row->committed_at) (void)discard_staging();
  }
  if (!terminal_ || blocked_) {
    blocked_ = false;
    finish(PairingTerminal::CANCELLED);
  }
}

}  // namespace elvarin::pairing::new_device
