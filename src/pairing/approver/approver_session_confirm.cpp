// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The irreversible half of the approving device's ceremony: the gated
// confirmation with its one transfer POST, and the receipt that follows.
#include <algorithm>
#include <cmath>

#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/pairing/approver_signing.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/fingerprint.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/signatures.h"
#include "crypto/pairing/transcript.h"
#include "custody/custody_error.h"
#include "custody/custody_vault.h"
#include "pairing/approver/approver_session.h"
#include "pairing/approver/approver_session_internal.h"
#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {

using approver_detail::AdoptionRefusal;
using approver_detail::IdentityError;
using approver_detail::KeyChange;
using approver_detail::same_bytes;
using approver_detail::to_wall;
using approver_detail::unix_seconds;
using approver_detail::wipe;
namespace cp = crypto::pairing;

namespace {

// A version-7 UUID: the confirmation time in milliseconds, then the
// version, the variant and 74 bits of the given random bytes.
std::string idempotency_key(double confirmed_at, std::span<const std::byte> random) {
  const auto ms = static_cast<std::uint64_t>(std::floor(confirmed_at * 1000.0));
  unsigned char b[16];
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  const auto r = [&](std::size_t i) { return static_cast<unsigned char>(random[i]); };
  b[6] = static_cast<unsigned char>(0x70 | (r(0) & 0x0f));
  b[7] = r(1);
  b[8] = static_cast<unsigned char>(0x80 | (r(2) & 0x3f));
  for (std::size_t i = 9; i < 16; ++i) b[i] = r(i - 6);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[b[i] >> 4]);
    text.push_back(kHex[b[i] & 0x0f]);
  }
  return text;
}

cp::ZonedTime zoned(WallTime at) {
  return {std::chrono::time_point_cast<std::chrono::system_clock::duration>(at), std::chrono::seconds(0)};
}

bool same_snapshot(const std::shared_ptr<const RelaySession>& a, const std::shared_ptr<const RelaySession>& b) {
  return a && b && *a == *b;
}

}  // namespace

ApproverUpdate ApproverSession::confirm(const ApproverConfirmation& confirmation, const GateTokenHandle& token) {
  std::lock_guard lock(ceremony_lock_);
  if (mismatch_requested_.load()) return mismatch();
  if (!ports_.gate_issuer || !row_) {
    return local(ApproverLocalCondition::GATE_REFUSED, ApproverDisposition::REFUSE_AND_RETAIN);
  }
  // Consuming spends the token whether or not it matches.
  binding_ = ports_.gate_issuer->consume(token, row_->account_id, row_->session_id);
  if (!binding_) return local(ApproverLocalCondition::GATE_REFUSED, ApproverDisposition::REFUSE_AND_RETAIN);
  const std::string account = row_->account_id;
  const std::optional<std::uint64_t> lease = ports_.operation_guard->acquire(account, "pairing");
  if (!lease) return local(ApproverLocalCondition::BUSY, ApproverDisposition::REFUSE_AND_RETAIN);
  struct Release {
    const ApproverOperationGuard& guard;
    const std::string& account;
    std::uint64_t lease;
    ~Release() { guard.release(account, lease); }
  } release{*ports_.operation_guard, account, *lease};
  return confirm_locked(confirmation, token);
}

ApproverUpdate ApproverSession::confirm_locked(const ApproverConfirmation& confirmation, const GateTokenHandle&) {
  std::string_view stage = "prepare";
  const auto hook = [this](std::string_view name) {
    if (ports_.checkpoint_hook) ports_.checkpoint_hook(name);
  };
  try {
    ApproverRow stored = ports_.secrets->read(row_->account_id, row_->session_id);
    if (!same_row(stored, *row_)) confirmation_.reset();
    row_ = std::move(stored);
    if (row_->phase != ApproverState::COMPARE || row_->commit) {
      return local(ApproverLocalCondition::DUPLICATE, ApproverDisposition::REFUSE_AND_RETAIN);
    }
    if (!admitted(boundary_)) return admission_refused();
    if (deadline_passed())
      return terminate(ApproverState::EXPIRED, ApproverReason::DEADLINE, ApproverCondition::EXPIRED);

    // Prepare the transfer from what the person compared.
    if (!confirmation_ || confirmation.transcript != confirmation_->transcript ||
        confirmation.displayed_fingerprint != confirmation_->displayed_fingerprint ||
        !same_snapshot(confirmation.relay_document, confirmation_->relay_document)) {
      throw IdentityError("confirmation");
    }
    const custody::CustodyRecord record = require_custody();
    const RelaySession& doc = *confirmation.relay_document;
    if (doc.account_id != row_->account_id || doc.session_id != row_->session_id || doc.kid != row_->kid ||
        doc.state != RelayState::OPENED || doc.generation != row_->generation) {
      throw IdentityError("document");
    }
    cp::TranscriptFields fields = cp::decode_transcript(confirmation.transcript);
    const std::vector<cp::Checkpoint> live =
        record.checkpoint() ? cp::decode_checkpoint(*record.checkpoint()) : std::vector<cp::Checkpoint>{};
    const cp::LocalAuthority authority = ports_.authority_provider();
    cp::PreparedFingerprint prepared = cp::prepare_fingerprint(confirmation.transcript, live, authority);
    const bool consistent = row_->H && same_bytes(prepared.digest, *row_->H) &&
                            prepared.fingerprint == confirmation.displayed_fingerprint && row_->d_a &&
                            same_bytes(fields.d_a, row_->d_a->bytes()) &&
                            same_bytes(cp::encode_checkpoint(fields.ckpt_a), row_->approver_checkpoint) &&
                            fields.account_id == row_->account_id && fields.session_id == row_->session_id &&
                            fields.kid == row_->kid;
    std::fill(fields.d_a.begin(), fields.d_a.end(), std::byte{0});
    std::fill(prepared.transcript.begin(), prepared.transcript.end(), std::byte{0});
    if (!consistent) throw IdentityError("transcript");
    std::optional<crypto::CustodyMaterial> material = record.custody_material(custody::CustodyPurpose::RECOVERY);
    if (!material) throw IdentityError("material");
    const auto uk_pub = crypto::x25519_public_key(material->uk.bytes());
    const auto uak_pub = crypto::ed25519_public_key(material->uak.bytes());
    if (!same_bytes(uk_pub, fields.uk_pub) || !same_bytes(uak_pub, fields.uak_pub)) {
      material->uk.wipe();
      material->uak.wipe();
      throw IdentityError("keys");
    }
    const cp::OpenedSession opened{doc.account_id, doc.session_id, doc.kid, "opened", zoned(doc.expires_at)};
    // build_transfer zeroes both key buffers whatever happens.
    cp::BuiltTransfer built = cp::build_transfer(
        material->uk.bytes(), material->uak.bytes(),
        {prepared.merged, fields.e_n_pub, prepared.digest, row_->kid, opened, zoned(to_wall(wall_now()))});

    // The send intent.
    ApproverCommit commit;
    commit.confirmed_at = wall_now();
    const security::SecureBytes random = ports_.random_bytes(10);
    commit.idempotency_key = idempotency_key(commit.confirmed_at, random.bytes());
    commit.adopted = true;
    commit.expected_generation = row_->generation;
    commit.payload = security::SecureBytes::copy_of(std::string_view(built.payload));
    commit.auth = security::SecureBytes::copy_of(std::span<const std::byte>(built.auth));
    std::fill(built.payload.begin(), built.payload.end(), '\0');

    stage = "refresh";
    const std::optional<std::int64_t> pinned = ports_.relay->pre_refresh();
    hook("after_refresh");
    if (!admitted(pinned)) return admission_refused();
    if (deadline_passed())
      return terminate(ApproverState::EXPIRED, ApproverReason::DEADLINE, ApproverCondition::EXPIRED);

    stage = "adopt";
    adopt(record, prepared.merged, pinned);

    stage = "save_posted";
    hook("after_adopt");
    if (!admitted(pinned)) return admission_refused();
    {
      ApproverRow next = row_->clone();
      next.phase = ApproverState::POSTED;
      next.commit = commit.clone();
      save_row(std::move(next));
    }
    confirmation_.reset();
    hook("after_posted");

    if (!claim(pinned)) {
      ApproverRow next = strip_posted(*row_);
      next.phase = mismatch_requested_.load() ? ApproverState::MISMATCH : ApproverState::CANCELLED;
      next.terminal_state.reset();
      next.terminal_reason = std::string(kGateRefusedReason);
      save_row(std::move(next));
      delete_once();
      return local(ApproverLocalCondition::GATE_REFUSED, ApproverDisposition::REFUSE_AND_RETAIN);
    }
    if (deadline_passed()) {
      ApproverRow next = strip_posted(*row_);
      next.phase = ApproverState::EXPIRED;
      next.terminal_state.reset();
      next.terminal_reason = std::string(to_token(ApproverReason::DEADLINE));
      save_row(std::move(next));
      delete_once();
      ApproverUpdate update = plain();
      update.condition = std::string(to_token(ApproverCondition::EXPIRED));
      update.disposition = ApproverDisposition::REFUSE_AND_RETAIN;
      return update;
    }

    stage = "post";
    std::exception_ptr post_error;
    std::optional<RelaySession> answer;
    try {
      // The bytes come from this call's own intent, never from a stored row.
      const ApproverCommit& intent = commit;
      answer = ports_.relay->post_transfer(row_->session_id, intent.payload->bytes(), intent.expected_generation,
                                           intent.auth->bytes(), row_->kid, *row_->H, intent.idempotency_key, pinned);
    } catch (...) {
      post_error = std::current_exception();
    }
    // Whatever the outcome, the send bytes leave storage now.
    save_row(strip_posted(*row_));
    if (post_error) return finish_send(post_error);
    return receipt(*answer);
  } catch (const AdoptionRefusal& refusal) {
    if (mismatch_requested_.load()) return mismatch();
    try {
      row_->adoption_refused_reason = refusal.reason();
      return terminate(ApproverState::CANCELLED, ApproverReason::ADOPTION_REFUSED, ApproverCondition::ADOPTION_REFUSAL);
    } catch (...) {
      return classify_guarded(std::current_exception(), 0);
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (row_ && row_->phase == ApproverState::POSTED) return failure(ApproverCondition::LOST_TRANSFER_RESPONSE, 0);
    if (stage == "refresh" || stage == "save_posted") {
      try {
        std::rethrow_exception(error);
      } catch (const api::ElvarinAPIError& e) {
        if (e.status() == 401) return failure(ApproverCondition::AUTH_REQUIRED, 0);
      } catch (...) {
      }
      return failure(ApproverCondition::TRANSPORT_ERROR, 0);
    }
    return classify_guarded(error, 0);
  }
}

bool ApproverSession::admitted(std::optional<std::int64_t> boundary) {
  if (invalidated() || mismatch_requested_.load()) return false;
  if (!ports_.gate_issuer || !ports_.gate_issuer->current(binding_)) return false;
  if (!boundary || !boundary_ || *boundary != *boundary_) return false;
  std::optional<std::int64_t> now;
  try {
    now = ports_.credential_boundary();
  } catch (...) {
    return false;
  }
  return now == boundary;
}

ApproverUpdate ApproverSession::admission_refused() {
  if (mismatch_requested_.load()) return mismatch();
  return terminate(ApproverState::CANCELLED, ApproverReason::NO_CONTINUITY);
}

void ApproverSession::adopt(const custody::CustodyRecord& prepared, const std::vector<cp::Checkpoint>& merged,
                            std::optional<std::int64_t> pinned) {
  std::lock_guard custody_lock(custody::custody_lock());
  LockRankScope rank(ApproverLockRank::CUSTODY, &custody::custody_lock());
  if (!admitted(pinned)) throw AdoptionRefusal("deleted");
  const std::string& account = row_->account_id;
  bool admits = false;
  try {
    admits = ports_.custody.admits(account);
  } catch (const custody::CustodyError&) {
    admits = false;
  }
  if (!admits) throw AdoptionRefusal("deleted");
  const std::optional<custody::CustodyRecord> record = ports_.custody.read_record(account);
  if (!record) throw AdoptionRefusal("deleted");
  if (record->ambiguity_marker()) throw AdoptionRefusal("revoked");
  if (record->key_id() != row_->kid) throw KeyChange("kid");
  if (!(*record == prepared)) throw AdoptionRefusal("superseded");
  const std::vector<cp::Checkpoint> live =
      record->checkpoint() ? cp::decode_checkpoint(*record->checkpoint()) : std::vector<cp::Checkpoint>{};
  const cp::LocalResult result = cp::local_remerge(merged, live, ports_.authority_provider());
  const cp::Bytes encoded = cp::encode_checkpoint(result.checkpoints);
  try {
    if (record->checkpoint() && same_bytes(encoded, *record->checkpoint())) {
      const std::optional<custody::CustodyRecord> again = ports_.custody.read_record(account);
      if (!again) throw AdoptionRefusal("deleted");
      if (!(*again == *record)) throw AdoptionRefusal("superseded");
      return;
    }
    custody::CustodyRecordChanges changes;
    changes.checkpoint = encoded;
    ports_.custody.replace(*record, record->with_changes(std::move(changes)));
  } catch (const custody::CustodyError& e) {
    if (e.code() == custody::CustodyFailure::MISSING) throw AdoptionRefusal("deleted");
    if (e.code() == custody::CustodyFailure::RECORD_CHANGED) throw AdoptionRefusal("superseded");
    throw;
  }
}

bool ApproverSession::claim(std::optional<std::int64_t> pinned) {
  std::optional<std::int64_t> now;
  try {
    now = ports_.credential_boundary();
  } catch (...) {
    now.reset();
  }
  std::lock_guard dispatch(dispatch_lock_);
  std::lock_guard issuer(ports_.gate_issuer->lock());
  if (transfer_claimed_ || invalidated() || mismatch_requested_.load() || !binding_) return false;
  if (ports_.gate_issuer->epoch(binding_->account_id) != binding_->epoch) return false;
  if (!pinned || !boundary_ || *pinned != *boundary_ || now != pinned) return false;
  transfer_claimed_ = true;
  return true;
}

ApproverUpdate ApproverSession::finish_send(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TransferSentError&) {
    return local(ApproverLocalCondition::SENT, ApproverDisposition::REFUSE_AND_RETAIN);
  } catch (const IdempotencyConflictError&) {
    return end_posted(to_token(ApproverReason::PAIRING_IDEMPOTENCY_CONFLICT));
  } catch (const PairingKidRetiredError&) {
    return end_posted(to_token(ApproverReason::KEY_RETIRED));
  } catch (const api::ElvarinAPIError& e) {
    if (e.status() == 401) return failure(ApproverCondition::AUTH_REQUIRED, 0);
    if (e.code() == "pairing_expired") return end_posted(to_token(ApproverReason::DEADLINE));
    if (e.status() >= 400 && e.status() < 500) return end_posted(to_token(ApproverReason::VERIFICATION));
    return failure(ApproverCondition::LOST_TRANSFER_RESPONSE, 0);
  } catch (...) {
    return failure(ApproverCondition::LOST_TRANSFER_RESPONSE, 0);
  }
}

}  // namespace elvarin::pairing
