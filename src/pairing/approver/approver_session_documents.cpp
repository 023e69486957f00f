// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The relay snapshots of a ceremony before posting: the identity checks,
// the parameters POST and the opening that leads to compare.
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
using approver_detail::same_bytes;
using approver_detail::to_wall;
using approver_detail::unix_seconds;
using approver_detail::wipe;
namespace cp = crypto::pairing;

namespace {

// The order active relay states advance in; none for the outside ones.
std::optional<int> rank_of(RelayState state) noexcept {
  switch (state) {
    case RelayState::CREATED:
      return 0;
    case RelayState::APPROVER_JOINED:
      return 1;
    case RelayState::OPENED:
      return 2;
    case RelayState::TRANSFERRED:
      return 3;
    case RelayState::ACKNOWLEDGED:
      return 4;
    default:
      return std::nullopt;
  }
}

std::string_view text_of(const security::SecureBytes& bytes) noexcept { return bytes.text(); }

}  // namespace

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
        const RelaySession reply =
            ports_.relay->post_approver_params(row_->session_id, row_->approver_params->bytes(), s.generation, &s);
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
  approver_detail::wipe_member(body, "d_A");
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
  core::json::Value params = cp::decode_body("approver_params", text_of(*row_->approver_params));
  approver_detail::wipe_member(params, "d_A");
  const cp::Bytes stated = cp::decode_base64url(params.at("UAK.pub").get<std::string>(), 32);
  if (!same_bytes(pinned, identity.uak_public) || !same_bytes(pinned, stated)) throw IdentityError("uak");
  return pinned;
}

void ApproverSession::reach_compare(const RelaySession& s, const custody::CustodyRecord& record) {
  if (s.state != RelayState::OPENED) throw IdentityError("opening");
  const std::string_view opening_text(reinterpret_cast<const char*>(s.opening->payload.data()),
                                      s.opening->payload.size());
  const core::json::Value opening = cp::decode_body("opening", opening_text);
  const std::vector<cp::Checkpoint> ckpt_n =
      cp::decode_checkpoint(cp::decode_base64url(opening.at("CKPT_N").get<std::string>()));
  const cp::Bytes e_n = cp::decode_base64url(opening.at("e_N.pub").get<std::string>(), 32);
  const cp::Bytes r_n = cp::decode_base64url(opening.at("r_N").get<std::string>(), 32);
  cp::commitment_digest({row_->account_id, row_->kid, row_->session_id, e_n, ckpt_n, r_n},
                        std::span<const std::byte>(row_->c_n));
  core::json::Value params = cp::decode_body("approver_params", text_of(*row_->approver_params));
  approver_detail::wipe_member(params, "d_A");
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

}  // namespace elvarin::pairing
