// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_record_text.h"

#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/secret_value.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_secrets_error.h"

namespace elvarin::pairing {
namespace {

using core::json::SecretValue;
using core::json::Value;

// Bounded by the container's own bound.
constexpr std::size_t kMaxPlaintext = kMaxContainer;

std::vector<std::byte> plain_bytes_of(const SecretValue& value) {
  const security::SecureBytes decoded = require_base64(value);
  return std::vector<std::byte>(decoded.bytes().begin(), decoded.bytes().end());
}

std::optional<security::SecureBytes> optional_bytes_of(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  return require_base64(value);
}

std::int64_t count_of(const SecretValue& value) {
  const std::int64_t count = require_integer(value);
  require(count >= 0);
  return count;
}

SecretMembers transfer_object(const PairingRetainedTransfer& t) {
  SecretMembers o;
  o.base64("auth", t.auth);
  o.base64("h", t.h);
  o.scalar("kid", Value(t.kid));
  o.scalar("observed_generation", Value(t.observed_generation));
  o.base64("payload", t.payload);
  if (t.posted_at) {
    o.scalar("posted_at", Value(*t.posted_at));
  } else {
    o.null("posted_at");
  }
  o.scalar("posted_at_provenance", Value(std::string(to_token(t.posted_at_provenance))));
  o.scalar("retained_at", Value::array({t.retained_at.first, t.retained_at.second}));
  return o;
}

PairingRetainedTransfer transfer_of(const SecretValue& value) {
  require_exact_members(value, {"auth", "h", "kid", "observed_generation", "payload", "posted_at",
                                "posted_at_provenance", "retained_at"});
  PairingRetainedTransfer t;
  t.auth = plain_bytes_of(value["auth"]);
  t.h = plain_bytes_of(value["h"]);
  t.kid = require_text(value["kid"]);
  t.observed_generation = count_of(value["observed_generation"]);
  t.payload = plain_bytes_of(value["payload"]);
  if (!value["posted_at"].is_null()) t.posted_at = require_instant(value["posted_at"]);
  const std::optional<PostedAtProvenance> provenance =
      posted_at_provenance_from_token(require_text(value["posted_at_provenance"]));
  require(provenance.has_value());
  t.posted_at_provenance = *provenance;
  const SecretValue& retained = value["retained_at"];
  require(retained.is_array() && retained.size() == 2);
  t.retained_at = {require_instant(retained[0]), require_instant(retained[1])};
  t.validate();
  return t;
}

}  // namespace

security::SecureBytes encode_session_plaintext(const PairingSessionRecord& record) {
  record.require_open();
  const PairingSessionRecordFields& f = record.fields();
  SecretMembers o;
  o.scalar("account_id", Value(f.account_id));
  o.optional_base64("approver_params", f.approver_params);
  o.base64("c_n", f.c_n.bytes());
  o.optional_base64("checkpoint_a", f.checkpoint_a);
  o.base64("checkpoint_n", f.checkpoint_n.bytes());
  o.optional_base64("confirmed", f.confirmed);
  o.scalar("deadline_monotonic", Value(f.deadline_monotonic));
  o.scalar("deadline_wall", Value(f.deadline_wall));
  o.secret_text("display_code", f.display_code);
  o.base64("e_n_private", f.e_n_private.bytes());
  o.scalar("kid", Value(f.kid));
  o.scalar("phase", Value(std::string(to_token(f.phase))));
  o.base64("r_n", f.r_n.bytes());
  if (f.retained_transfer) {
    o.object("retained_transfer", transfer_object(*f.retained_transfer));
  } else {
    o.null("retained_transfer");
  }
  o.scalar("session_id", Value(f.session_id));
  o.optional_base64("transcript", f.transcript);
  o.optional_base64("transcript_hash", f.transcript_hash);
  return o.finish_bytes();
}

PairingSessionRecord decode_session_plaintext(std::string_view text) {
  return safe([&] {
    const SecretValue object = parse_secret_object(text, kMaxPlaintext);
    require_exact_members(object, {"account_id", "approver_params", "c_n", "checkpoint_a", "checkpoint_n", "confirmed",
                                   "deadline_monotonic", "deadline_wall", "display_code", "e_n_private", "kid", "phase",
                                   "r_n", "retained_transfer", "session_id", "transcript", "transcript_hash"});
    PairingSessionRecordFields f;
    f.account_id = require_text(object["account_id"]);
    f.approver_params = optional_bytes_of(object["approver_params"]);
    f.c_n = require_base64(object["c_n"]);
    f.checkpoint_a = optional_bytes_of(object["checkpoint_a"]);
    f.checkpoint_n = require_base64(object["checkpoint_n"]);
    f.confirmed = optional_bytes_of(object["confirmed"]);
    f.deadline_monotonic = require_instant(object["deadline_monotonic"]);
    f.deadline_wall = require_instant(object["deadline_wall"]);
    f.display_code = require_text(object["display_code"]);
    f.e_n_private = require_base64(object["e_n_private"]);
    f.kid = require_text(object["kid"]);
    const std::optional<RowPhase> phase = row_phase_from_token(require_text(object["phase"]));
    require(phase.has_value());
    f.phase = *phase;
    f.r_n = require_base64(object["r_n"]);
    if (!object["retained_transfer"].is_null()) f.retained_transfer = transfer_of(object["retained_transfer"]);
    f.session_id = require_text(object["session_id"]);
    f.transcript = optional_bytes_of(object["transcript"]);
    f.transcript_hash = optional_bytes_of(object["transcript_hash"]);
    return PairingSessionRecord::make(std::move(f));
  });
}

security::SecureBytes encode_ack_plaintext(const PairingAckEnvelope& envelope) {
  envelope.validate();
  SecretMembers o;
  o.base64("H", envelope.H);
  o.scalar("account_id", Value(envelope.account_id));
  o.base64("ack", envelope.ack);
  o.scalar("attempt_count", Value(0));
  o.scalar("created_at", Value(envelope.created_at));
  o.scalar("expected_generation", Value(envelope.expected_generation));
  o.null("last_attempt");
  o.scalar("session_id", Value(envelope.session_id));
  return o.finish_bytes();
}

PairingAckEnvelope decode_ack_plaintext(std::string_view text) {
  return safe([&] {
    const SecretValue object = parse_secret_object(text, kMaxPlaintext);
    require_exact_members(object, {"H", "account_id", "ack", "attempt_count", "created_at", "expected_generation",
                                   "last_attempt", "session_id"});
    PairingAckEnvelope envelope;
    envelope.H = plain_bytes_of(object["H"]);
    envelope.account_id = require_text(object["account_id"]);
    envelope.ack = plain_bytes_of(object["ack"]);
    envelope.attempt_count = count_of(object["attempt_count"]);
    envelope.created_at = require_instant(object["created_at"]);
    envelope.expected_generation = count_of(object["expected_generation"]);
    if (!object["last_attempt"].is_null()) envelope.last_attempt = require_instant(object["last_attempt"]);
    envelope.session_id = require_text(object["session_id"]);
    envelope.validate();
    return envelope;
  });
}

}  // namespace elvarin::pairing
