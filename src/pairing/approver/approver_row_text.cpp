// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_row_text.h"

#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/secret_value.h"
#include "pairing/approver/approver_secrets_error.h"
#include "pairing/store/pairing_encoding.h"
#include "security/aes_gcm.h"
#include "security/secure_random.h"

namespace elvarin::pairing {
namespace {

using core::json::SecretValue;
using core::json::Value;

// Turns rows, catalogue entries and tombstones into JSON text and back. Rows are written through
// SecretMembers into a secure buffer and get no MAC here, while entries and tombstones are wrapped
// as {"mac", "row"} and have the MAC checked before their fields are used. A tombstone's content
// is also sealed with AES-GCM inside that wrapper. The decoders demand exact member sets, so a
// member added to an encoder must be added to its decoder as well.
void check(bool condition) {
  if (!condition) fail(ApproverSecretsFailure::UNCERTAIN);
}

// Bytes in a row are {"binary": standard base64}.
void binary(SecretMembers& m, std::string_view name, std::span<const std::byte> bytes) {
  SecretMembers inner;
  inner.base64("binary", bytes);
  m.object(name, std::move(inner));
}

template <class Bytes>
void optional_binary(SecretMembers& m, std::string_view name, const std::optional<Bytes>& bytes) {
  // An absent value is written as null and not left out, because the decoders require every member
  // to be present.
  if (!bytes) return m.null(name);
  binary(m, name, std::span<const std::byte>(bytes->data(), bytes->size()));
}

void optional_scalar(SecretMembers& m, std::string_view name, const std::optional<Value>& value) {
  if (!value) return m.null(name);
  m.scalar(name, *value);
}

std::optional<std::string> optional_text_of(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  return require_text(value);
}

security::SecureBytes binary_of(const SecretValue& value) {
  // An object with any further member beside "binary" is refused, so each value has one accepted
  // shape.
  require_exact_members(value, {"binary"});
  return require_base64(value["binary"]);
}

std::optional<security::SecureBytes> optional_binary_of(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  return binary_of(value);
}

std::vector<std::byte> plain_binary_of(const SecretValue& value) {
  // The bytes pass through a secure buffer before the copy into an ordinary vector. Only fields
  // that the row itself keeps in plain vectors come this way: c_n, the checkpoint, H and
  // uak_public.
  const security::SecureBytes bytes = binary_of(value);
  return std::vector<std::byte>(bytes.bytes().begin(), bytes.bytes().end());
}

std::optional<std::vector<std::byte>> optional_plain_binary_of(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  return plain_binary_of(value);
}

std::optional<double> optional_instant_of(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  return require_instant(value);
}

ApproverState state_of(std::string_view token) {
  const std::optional<ApproverState> state = approver_state_from_token(token);
  // An unknown token is refused here, before the optional is dereferenced.
  check(state.has_value());
  return *state;
}

std::optional<Value> optional_double(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  return Value(*value);
}

std::optional<Value> optional_string(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return Value(*value);
}

SecretMembers commit_members(const ApproverCommit& c) {
  SecretMembers m;
  m.scalar("idempotency_key", Value(c.idempotency_key));
  m.scalar("confirmed_at", Value(c.confirmed_at));
  m.scalar("adopted", Value(c.adopted));
  m.scalar("expected_generation", Value(c.expected_generation));
  optional_binary(m, "payload", c.payload);
  optional_binary(m, "auth", c.auth);
  optional_binary(m, "request_body", c.request_body);
  return m;
}

ApproverCommit commit_of(const SecretValue& o) {
  require_exact_members(
      o, {"idempotency_key", "confirmed_at", "adopted", "expected_generation", "payload", "auth", "request_body"});
  // Makes sure that get<bool>() below reads a real boolean. A false value gets through this step
  // and is refused later, when ApproverRow::make validates the commit.
  check(o["adopted"].is_boolean());
  ApproverCommit c;
  c.idempotency_key = require_text(o["idempotency_key"]);
  c.confirmed_at = require_instant(o["confirmed_at"]);
  c.adopted = o["adopted"].get<bool>();
  c.expected_generation = require_integer(o["expected_generation"]);
  c.payload = optional_binary_of(o["payload"]);
  c.auth = optional_binary_of(o["auth"]);
  c.request_body = optional_binary_of(o["request_body"]);
  return c;
}

std::string mac_of(std::span<const std::byte> key, std::string_view suffix, const Value& row) {
  // Despite its name the suffix goes in front of the row's text. Entries use ".json" and
  // tombstones ".tombstone", so under one key the MAC of an entry does not fit a tombstone with
  // the same row.
  return hmac_sha256_hex(key, std::string(suffix).append(canonical_json(row)));
}

std::string encode_maced(std::span<const std::byte> key, std::string_view suffix, const Value& row) {
  Value file = Value::object();
  file["mac"] = mac_of(key, suffix, row);
  // The MAC sits beside the row and covers the row alone, which lets the decoder recompute it from
  // this member.
  file["row"] = row;
  return canonical_json(file);
}

Value decode_maced(std::string_view text, std::span<const std::byte> key, std::string_view suffix) {
  const Value file = parse_object(text, kMaxApproverFile);
  require_exact_members(file, {"mac", "row"});
  // Both types are settled before the string is taken by reference and the row is passed on for
  // hashing.
  check(file["mac"].is_string() && file["row"].is_object());
  const std::string& given = file["mac"].get_ref<const std::string&>();
  // The MAC is recomputed from the parsed row, not from the raw text, so canonical_json must give
  // the same text for a row before writing and after reading. The comparison takes constant time,
  // so its duration does not show how much of a wrong MAC matched.
  check(equal_in_constant_time(given, mac_of(key, suffix, file["row"])));
  return file["row"];
}

std::string string_of(const Value& value) {
  check(value.is_string());
  return value.get<std::string>();
}

}  // namespace

// Writes the row as it stands, without calling validate(); the rules are applied when the text is
// decoded. The member names here must match the list in decode_approver_row exactly, and the
// result stays in a secure buffer because it holds the row's secrets.
security::SecureBytes encode_approver_row(const ApproverRow& row) {
  SecretMembers m;
  m.scalar("account_id", Value(row.account_id));
  m.scalar("session_id", Value(row.session_id));
  m.scalar("kid", Value(row.kid));
  m.scalar("phase", Value(std::string(to_token(row.phase))));
  binary(m, "c_n", row.c_n);
  m.scalar("expires_at", Value(row.expires_at));
  m.scalar("generation", Value(row.generation));
  binary(m, "approver_checkpoint", row.approver_checkpoint);
  optional_binary(m, "approver_params", row.approver_params);
  optional_binary(m, "opening", row.opening);
  optional_binary(m, "H", row.H);
  optional_binary(m, "d_a", row.d_a);
  optional_binary(m, "uak_public", row.uak_public);
  optional_scalar(m, "transfer_posted_at", optional_double(row.transfer_posted_at));
  if (row.commit) {
    m.object("commit", commit_members(*row.commit));
  } else {
    m.null("commit");
  }
  optional_scalar(m, "terminal_state",
                  row.terminal_state ? std::optional<Value>(std::string(to_token(*row.terminal_state))) : std::nullopt);
  optional_scalar(m, "terminal_reason", optional_string(row.terminal_reason));
  optional_scalar(m, "adoption_refused_reason", optional_string(row.adoption_refused_reason));
  m.scalar("created_at", Value(row.created_at));
  optional_scalar(m, "deadline_wall", optional_double(row.deadline_wall));
  optional_scalar(m, "deadline_monotonic", optional_double(row.deadline_monotonic));
  return m.finish_bytes();
}

ApproverRow decode_approver_row(std::string_view text) {
  return approver_safe([&] {
    const SecretValue o = parse_secret_object(text, kMaxApproverFile);
    // Nullable fields must still be there as null: a text without deadline_wall fails, while a
    // null one passes and make() then fills it from expires_at.
    require_exact_members(o, {"account_id",
                              "session_id",
                              "kid",
                              "phase",
                              "c_n",
                              "expires_at",
                              "generation",
                              "approver_checkpoint",
                              "approver_params",
                              "opening",
                              "H",
                              "d_a",
                              "uak_public",
                              "transfer_posted_at",
                              "commit",
                              "terminal_state",
                              "terminal_reason",
                              "adoption_refused_reason",
                              "created_at",
                              "deadline_wall",
                              "deadline_monotonic"});
    ApproverRow row;
    row.account_id = require_text(o["account_id"]);
    row.session_id = require_text(o["session_id"]);
    row.kid = require_text(o["kid"]);
    row.phase = state_of(require_text(o["phase"]));
    row.c_n = plain_binary_of(o["c_n"]);
    row.expires_at = require_instant(o["expires_at"]);
    row.generation = require_integer(o["generation"]);
    row.approver_checkpoint = plain_binary_of(o["approver_checkpoint"]);
    row.approver_params = optional_binary_of(o["approver_params"]);
    row.opening = optional_binary_of(o["opening"]);
    row.H = optional_plain_binary_of(o["H"]);
    row.d_a = optional_binary_of(o["d_a"]);
    row.uak_public = optional_plain_binary_of(o["uak_public"]);
    row.transfer_posted_at = optional_instant_of(o["transfer_posted_at"]);
    // A null commit leaves row.commit empty. Whether the phase allows that is decided by
    // validate(), where POSTED without a commit fails.
    if (!o["commit"].is_null()) row.commit = commit_of(o["commit"]);
    if (const auto state = optional_text_of(o["terminal_state"])) row.terminal_state = state_of(*state);
    row.terminal_reason = optional_text_of(o["terminal_reason"]);
    row.adoption_refused_reason = optional_text_of(o["adoption_refused_reason"]);
    row.created_at = require_instant(o["created_at"]);
    row.deadline_wall = optional_instant_of(o["deadline_wall"]);
    row.deadline_monotonic = optional_instant_of(o["deadline_monotonic"]);
    // Sizes, finiteness and the rules between fields are checked only here, so a row whose members
    // all parse can still be refused.
    return ApproverRow::make(std::move(row));
  });
}

std::string encode_catalogue_entry(const ApproverCatalogueEntry& entry, std::span<const std::byte> catalogue_key) {
  // Exactly one of the two holds: a pending entry has no reference, and a settled one must have
  // it. Pending with a reference compares true with true and fails, as does neither, false with
  // false.
  check(entry.pending != entry.reference.has_value());
  Value row = Value::object();
  row["account_id"] = entry.account_id;
  row["session_id"] = entry.session_id;
  row["phase"] = std::string(to_token(entry.phase));
  row["pending"] = entry.pending;
  if (entry.reference) {
    row["reference"] = Value{{"digest", entry.reference->digest}, {"length", entry.reference->length}};
  } else {
    row["reference"] = nullptr;
  }
  return encode_maced(catalogue_key, ".json", row);
}

ApproverCatalogueEntry decode_catalogue_entry(std::string_view text, std::span<const std::byte> catalogue_key,
                                              std::string_view account_id, std::string_view session_id) {
  return approver_safe([&] {
    // Nothing in the entry is looked at until its MAC has matched under the caller's key.
    const Value row = decode_maced(text, catalogue_key, ".json");
    require_exact_members(row, {"account_id", "session_id", "phase", "pending", "reference"});
    check(row["pending"].is_boolean());
    ApproverCatalogueEntry entry;
    entry.account_id = string_of(row["account_id"]);
    entry.session_id = string_of(row["session_id"]);
    // A matching MAC shows only that the row was made with this key. Comparing the identifiers
    // also refuses a genuine entry that belongs to another account or session than the one asked
    // for.
    check(entry.account_id == account_id && entry.session_id == session_id);
    entry.phase = state_of(string_of(row["phase"]));
    entry.pending = row["pending"].get<bool>();
    const Value& reference = row["reference"];
    if (!reference.is_null()) {
      require_exact_members(reference, {"digest", "length"});
      const Value& length = reference["length"];
      // An unsigned length is bounded before it is read as a signed 64-bit number, where 2^63
      // would otherwise turn negative. Fractions and non-numbers fail the integer test.
      check(length.is_number_integer() &&
            (!length.is_number_unsigned() || length.get<std::uint64_t>() <= kMaxContainer));
      entry.reference =
          PairingContainerReference::make(string_of(reference["digest"]), reference["length"].get<std::int64_t>());
    }
    // The same either-or rule as in the encoder, applied again because the MAC says nothing about
    // whether the members agree.
    check(entry.pending != entry.reference.has_value());
    return entry;
  });
}

std::string encode_tombstone_file(const ApproverTombstone& tombstone, std::span<const std::byte> catalogue_key,
                                  std::string_view associated_data) {
  // Checked before anything is sealed, so a tombstone that its decoder would refuse for these
  // rules is never written.
  tombstone.validate();
  Value inner = Value::object();
  inner["account_id"] = tombstone.account_id;
  inner["session_id"] = tombstone.session_id;
  inner["terminal_state"] = std::string(to_token(tombstone.terminal_state));
  inner["reason"] = tombstone.reason;
  inner["H"] = tombstone.H ? Value{{"binary", encode_b64(*tombstone.H)}} : Value(nullptr);
  inner["idempotency_key"] = tombstone.idempotency_key ? Value(*tombstone.idempotency_key) : Value(nullptr);
  inner["written_at"] = tombstone.written_at;
  const std::string plain = canonical_json(inner);
  // AES-GCM must not use a nonce twice under one key, so each call draws a new one. Encoding the
  // same tombstone twice therefore gives different text.
  const std::vector<std::byte> nonce = security::random_bytes(security::kAesGcmNonceBytes);
  std::vector<std::byte> sealed = security::aes_gcm_seal(catalogue_key, nonce, associated_data, plain);
  // The nonce is stored in front of the sealed bytes because opening needs it; the decoder splits
  // it off again by the same length.
  sealed.insert(sealed.begin(), nonce.begin(), nonce.end());
  Value row = Value::object();
  // The identifiers are repeated outside the sealed part, which lets the decoder refuse a
  // tombstone of another session before it decrypts anything.
  row["account_id"] = tombstone.account_id;
  row["session_id"] = tombstone.session_id;
  row["sealed"] = encode_b64(sealed);
  return encode_maced(catalogue_key, ".tombstone", row);
}

ApproverTombstone decode_tombstone_file(std::string_view text, std::span<const std::byte> catalogue_key,
                                        std::string_view associated_data, std::string_view account_id,
                                        std::string_view session_id) {
  return approver_safe([&] {
    const Value row = decode_maced(text, catalogue_key, ".tombstone");
    require_exact_members(row, {"account_id", "session_id", "sealed"});
    check(string_of(row["account_id"]) == account_id && string_of(row["session_id"]) == session_id);
    const std::optional<security::SecureBytes> sealed = decode_b64(string_of(row["sealed"]));
    // The shortest possible content is a nonce and a tag around an empty text. Without this bound,
    // first() and subspan() below could reach past the end of a shorter buffer, which is undefined
    // behaviour.
    check(sealed && sealed->size() >= security::kAesGcmNonceBytes + security::kAesGcmTagBytes);
    const std::span<const std::byte> all = sealed->bytes();
    // The associated data must be the same bytes that were given when sealing. It is not stored in
    // the file, so the caller has to supply it again, and a difference makes the tag check fail.
    const std::optional<security::SecureBytes> plain =
        security::aes_gcm_open(catalogue_key, all.first(security::kAesGcmNonceBytes), associated_data,
                               all.subspan(security::kAesGcmNonceBytes));
    check(plain.has_value());
    const Value inner = parse_object(plain->text(), kMaxApproverFile);
    require_exact_members(
        inner, {"account_id", "session_id", "terminal_state", "reason", "H", "idempotency_key", "written_at"});
    ApproverTombstone t;
    t.account_id = string_of(inner["account_id"]);
    t.session_id = string_of(inner["session_id"]);
    // The sealed identifiers are compared as well as the outer ones, so both copies have to name
    // the session that was asked for.
    check(t.account_id == account_id && t.session_id == session_id);
    t.terminal_state = state_of(string_of(inner["terminal_state"]));
    t.reason = string_of(inner["reason"]);
    // A null H leaves the field empty. The length of a present one is not checked here but in
    // validate(), which wants 32 bytes.
    if (!inner["H"].is_null()) {
      require_exact_members(inner["H"], {"binary"});
      const std::optional<security::SecureBytes> h = decode_b64(string_of(inner["H"]["binary"]));
      check(h.has_value());
      t.H = std::vector<std::byte>(h->bytes().begin(), h->bytes().end());
    }
    if (!inner["idempotency_key"].is_null()) t.idempotency_key = string_of(inner["idempotency_key"]);
    t.written_at = require_instant(inner["written_at"]);
    // Applies the encoder's rules to what was read: a terminal state, a stored reason, well-formed
    // identifiers and a finite time.
    t.validate();
    return t;
  });
}

}  // namespace elvarin::pairing
