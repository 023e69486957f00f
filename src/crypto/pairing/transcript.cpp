// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/transcript.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "core/error.h"
#include "crypto/pairing/pairing_error.h"

namespace elvarin::crypto::pairing {
namespace {

constexpr std::size_t kVersionAt = 30;
constexpr std::size_t kIdentifiersAt = 31;
constexpr std::size_t kKeysAt = 79;
constexpr std::size_t kRolesAt = 207;
constexpr std::size_t kListsAt = 229;
constexpr std::byte kVersion{0x01};

// 00 08 "approver" 00 0A "new-device".
Bytes role_names() {
  Bytes roles;
  append_length_prefixed(roles, bytes_of("approver"));
  append_length_prefixed(roles, bytes_of("new-device"));
  return roles;
}

void check_value(std::span<const std::byte> value) {
  if (value.size() != 32) fail(PairingFailure::BAD_LENGTH);
}

bool same(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

Digest sha256(std::span<const std::byte> bytes) {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(),
                 nullptr) != 1 ||
      length != digest.size()) {
    throw core::RuntimeError("SHA-256 is unavailable.");
  }
  return digest;
}

Bytes transcript(const TranscriptFields& fields) {
  for (const Bytes* value : {&fields.uk_pub, &fields.uak_pub, &fields.d_a, &fields.e_n_pub}) check_value(*value);
  const UuidBytes account = uuid7_bytes(fields.account_id);
  const UuidBytes kid = uuid7_bytes(fields.kid);
  const UuidBytes session = uuid7_bytes(fields.session_id);
  const Bytes ckpt_a = encode_checkpoint(fields.ckpt_a);
  const Bytes ckpt_n = encode_checkpoint(fields.ckpt_n);
  Bytes t = label("transcript");
  t.reserve(kListsAt + ckpt_a.size() + ckpt_n.size());
  t.push_back(kVersion);
  for (const auto& id : {account, kid, session}) append(t, id);
  for (const Bytes* value : {&fields.uk_pub, &fields.uak_pub, &fields.d_a, &fields.e_n_pub}) append(t, *value);
  append(t, role_names());
  append(t, ckpt_a);
  append(t, ckpt_n);
  return t;
}

TranscriptFields decode_transcript(std::span<const std::byte> t) {
  if (t.size() < kMinTranscriptBytes) fail(PairingFailure::BAD_LENGTH);
  if (!same(t.first(kVersionAt), label("transcript")) ||
      !same(t.subspan(kRolesAt, kListsAt - kRolesAt), role_names())) {
    fail(PairingFailure::MALFORMED);
  }
  if (t[kVersionAt] != kVersion) fail(PairingFailure::UNSUPPORTED_VERSION);
  const std::size_t count_a = read_big_endian(t.subspan(kListsAt, 2));
  if (count_a > MAX_CHECKPOINTS) fail(PairingFailure::CHECKPOINT_CAPACITY);
  TranscriptFields fields;
  fields.account_id = uuid7_text(t.subspan(kIdentifiersAt, 16));
  fields.kid = uuid7_text(t.subspan(kIdentifiersAt + 16, 16));
  fields.session_id = uuid7_text(t.subspan(kIdentifiersAt + 32, 16));
  const std::size_t list_a_end = kListsAt + 2 + kCheckpointEntryBytes * count_a;
  if (list_a_end > t.size()) fail(PairingFailure::BAD_LENGTH);
  fields.ckpt_a = decode_checkpoint(t.subspan(kListsAt, list_a_end - kListsAt));
  fields.ckpt_n = decode_checkpoint(t.subspan(list_a_end));
  Bytes* values[] = {&fields.uk_pub, &fields.uak_pub, &fields.d_a, &fields.e_n_pub};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto value = t.subspan(kKeysAt + 32 * i, 32);
    values[i]->assign(value.begin(), value.end());
  }
  return fields;
}

Digest transcript_hash(std::span<const std::byte> t) {
  (void)decode_transcript(t);
  return sha256(t);
}

Bytes commitment(const CommitmentFields& fields) {
  check_value(fields.e_n_pub);
  check_value(fields.r_n);
  const UuidBytes account = uuid7_bytes(fields.account_id);
  const UuidBytes kid = uuid7_bytes(fields.kid);
  const UuidBytes session = uuid7_bytes(fields.session_id);
  const Bytes ckpt_n = encode_checkpoint(fields.ckpt_n);
  Bytes c_in = label("commit");
  c_in.push_back(kVersion);
  for (const auto& id : {account, kid, session}) append(c_in, id);
  append(c_in, fields.e_n_pub);
  append_length_prefixed(c_in, ckpt_n);
  append(c_in, fields.r_n);
  return c_in;
}

Digest commitment_digest(const CommitmentFields& fields, std::optional<std::span<const std::byte>> expected) {
  const Digest digest = sha256(commitment(fields));
  if (expected) {
    if (expected->size() != digest.size()) fail(PairingFailure::BAD_LENGTH);
    if (CRYPTO_memcmp(expected->data(), digest.data(), digest.size()) != 0) fail(PairingFailure::DIGEST_MISMATCH);
  }
  return digest;
}

}  // namespace elvarin::crypto::pairing
