// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/sealed_envelope.h"

#include <algorithm>
#include <ostream>

#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "crypto/hpke.h"
#include "crypto/hpke_testing.h"
#include "crypto/sealed_envelope_checks.h"
#include "crypto/sealed_envelope_testing.h"
#include "security/aes_gcm.h"
#include "security/large_buffer.h"
#include "security/secure_random.h"

namespace elvarin::crypto {
namespace {

using core::json::Value;
using detail::CheckedContext;
using detail::CheckedEnvelope;
using detail::refuse;

constexpr std::array<std::string_view, 11> kFailureTokens = {
    "malformed",    "unsupported_version", "unsupported_alg",       "unsupported_suite",
    "ctx_mismatch", "recipient_mismatch",  "recipient_cardinality", "bad_length",
    "too_large",    "decrypt_failed",      "identity_mismatch",
};

std::span<const std::byte> bytes_of(std::string_view text) noexcept {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Content passes the cipher and the text a piece at a time through a small
// buffer that stays in cache, so its sealed bytes never exist whole. A
// multiple of 3 bytes, so each piece's text is whole groups.
constexpr std::size_t kPieceBytes = 3 * 8192;
constexpr std::size_t kPieceChars = base64url_length(kPieceBytes);

// The sealed content, tag last, as base64url in `text`, which holds
// exactly its length.
void write_sealed_text(std::span<const std::byte> dek, std::span<const std::byte> nonce, std::string_view aad,
                       std::span<const std::byte> plaintext, std::span<char> text) {
  security::AesGcmPieces cipher(security::AesGcmPieces::Direction::kSeal, dek, nonce, aad);
  // Public bytes: the ciphertext.
  std::vector<std::byte> sealed(kPieceBytes + kEnvelopeTagBytes);
  for (std::size_t at = 0;;) {
    const std::size_t take = std::min(kPieceBytes, plaintext.size() - at);
    cipher.update(plaintext.subspan(at, take), std::span(sealed).first(take));
    at += take;
    std::size_t filled = take;
    const bool last = at == plaintext.size();
    if (last) {
      cipher.seal_tag(std::span(sealed).subspan(filled).first<kEnvelopeTagBytes>());
      filled += kEnvelopeTagBytes;
    }
    const std::span<char> piece = text.first(base64url_length(filled));
    encode_base64url_into(std::span(sealed).first(filled), piece);
    text = text.subspan(piece.size());
    if (last) return;
  }
}

// Decodes `checked.ct` into the content cipher and its tag. False when the
// text is not strict base64url; refuses "decrypt_failed" when it does not
// authenticate. `plain` holds unauthenticated bytes unless this returns
// true: its owner wipes it.
bool open_sealed_text(const CheckedEnvelope& checked, std::span<const std::byte> dek, std::span<std::byte> plain) {
  security::AesGcmPieces cipher(security::AesGcmPieces::Direction::kOpen, dek, checked.nonce, checked.ctx.canonical);
  const std::size_t body = plain.size();
  std::array<std::byte, kEnvelopeTagBytes> tag{};
  std::vector<std::byte> sealed(kPieceBytes);
  std::size_t offset = 0;
  for (std::size_t at = 0; at < checked.ct.size(); at += kPieceChars) {
    // Whole groups until the last piece, which carries any partial group.
    const std::string_view text = checked.ct.substr(at, kPieceChars);
    const std::span<std::byte> piece = std::span(sealed).first(base64url_decoded_length(text.size()));
    if (!decode_base64url_into(text, piece)) return false;
    const std::size_t content = offset < body ? std::min(piece.size(), body - offset) : 0;
    // A piece holding only the rest of the tag has no content, and its
    // offset lies past the end of `plain`.
    if (content > 0) cipher.update(piece.first(content), plain.subspan(offset, content));
    if (content < piece.size()) {
      // The text's length fixes body + 16 bytes, so the tag fits exactly.
      const std::span<const std::byte> tail = piece.subspan(content);
      std::copy(tail.begin(), tail.end(), tag.begin() + static_cast<std::ptrdiff_t>(offset + content - body));
    }
    offset += piece.size();
  }
  if (!cipher.open_tag(tag)) refuse(EnvelopeFailure::DECRYPT_FAILED);
  return true;
}

// An open checks the content text last, as it decodes it; a refusal found
// before that is still preceded by the text's own, as if the text had been
// checked with the rest of the envelope.
template <class Work>
security::SecureBytes text_refused_first(const CheckedEnvelope& checked, Work&& work) {
  try {
    return work();
  } catch (...) {
    if (!is_base64url(checked.ct)) refuse(EnvelopeFailure::MALFORMED);
    throw;
  }
}

std::string info_of(std::string_view canonical) {
  std::string info;
  info.reserve(kDekInfoLabel.size() + 1 + canonical.size());
  info.append(kDekInfoLabel);
  info.push_back('\0');
  info.append(canonical);
  return info;
}

bool equal_member(const Value& trusted, std::string_view name, const Value& expected) {
  const auto found = trusted.find(name);
  return found != trusted.end() && *found == expected;
}

bool equal_integer_member(const Value& trusted, std::string_view name, const Value& expected) {
  const auto found = trusted.find(name);
  return found != trusted.end() && found->is_number_integer() && *found == expected;
}

bool is_personal_owner(const Value& trusted) {
  const auto own = trusted.find("own");
  return own != trusted.end() && own->is_string() && own->get_ref<const std::string&>() == kPersonalOwner;
}

void pin_expected(const CheckedEnvelope& checked, const std::optional<ExpectedContext>& expected) {
  if (!expected) return;
  if (const auto* object = std::get_if<Value>(&*expected)) {
    if (!object->is_object() ||
        detail::check_context(*object, checked.ctx.version).canonical != checked.ctx.canonical) {
      refuse(EnvelopeFailure::CTX_MISMATCH);
    }
    return;
  }
  if (std::get<std::string>(*expected) != checked.ctx.canonical) refuse(EnvelopeFailure::CTX_MISMATCH);
}

// A version-1 envelope has no key owner or counters to pin, so it can only
// stand for a personal object, and its mismatches read as context ones.
void pin_identity(const CheckedEnvelope& checked, const Value& trusted) {
  const EnvelopeFailure mismatch =
      checked.ctx.version == 1 ? EnvelopeFailure::CTX_MISMATCH : EnvelopeFailure::IDENTITY_MISMATCH;
  if (!trusted.is_object()) refuse(mismatch);
  const Value& ctx = *checked.ctx_value;
  for (const std::string_view name : {"obj", "id", "acct"}) {
    if (!equal_member(trusted, name, ctx.at(name))) refuse(mismatch);
  }
  const bool personal = is_personal_owner(trusted);
  if (checked.ctx.version == 1) {
    if (!personal) refuse(mismatch);
  } else if (!equal_member(trusted, "own", ctx.at("own")) || !equal_integer_member(trusted, "gen", ctx.at("gen")) ||
             !equal_integer_member(trusted, "mke", ctx.at("mke"))) {
    refuse(mismatch);
  }
  const auto pinned = trusted.find(personal ? "uk_kid" : "mk_kid");
  if (pinned == trusted.end() || !pinned->is_string() || pinned->get_ref<const std::string&>() != checked.kid) {
    refuse(EnvelopeFailure::RECIPIENT_MISMATCH);
  }
}

void pin(const CheckedEnvelope& checked, const Value& trusted, const std::optional<ExpectedContext>& expected) {
  pin_expected(checked, expected);
  pin_identity(checked, trusted);
}

// Unwraps the data key and opens the content. Every library refusal is
// "decrypt_failed", and no partial plaintext leaves.
security::SecureBytes open_checked(const CheckedEnvelope& checked, std::span<const std::byte> private_key) {
  if (private_key.size() != kX25519KeyBytes) refuse(EnvelopeFailure::BAD_LENGTH);
  const security::SecureBytes key = security::SecureBytes::copy_of(private_key);
  const std::string info = info_of(checked.ctx.canonical);
  try {
    const std::optional<security::SecureBytes> dek =
        hpke_suite().open(checked.enc_wrap, key.bytes(), bytes_of(info), {});
    if (!dek || dek->size() != security::kAesGcmKeyBytes) refuse(EnvelopeFailure::DECRYPT_FAILED);
    security::SecureBytes plain(static_cast<std::int64_t>(checked.ct_bytes - kEnvelopeTagBytes));
    if (!open_sealed_text(checked, dek->bytes(), plain.bytes())) refuse(EnvelopeFailure::MALFORMED);
    return plain;
  } catch (const EnvelopeError&) {
    throw;
  } catch (const core::Error&) {
    // The library's own refusal says nothing the caller may see.
    refuse(EnvelopeFailure::DECRYPT_FAILED);
  }
}

// The custody record's user key for account `acct`, in a wiping buffer.
security::SecureBytes custody_user_key(const EnvelopeCustody& custody, std::string_view acct) {
  if (custody.account_id != acct) refuse(EnvelopeFailure::CTX_MISMATCH);
  std::optional<CustodyMaterial> material;
  if (custody.custody_material) material = custody.custody_material();
  if (!material) refuse(EnvelopeFailure::RECIPIENT_MISMATCH);
  if (material->uk.size() != kX25519KeyBytes) refuse(EnvelopeFailure::BAD_LENGTH);
  return std::move(material->uk);
}

Value seal_with(std::span<const std::byte> plaintext, const Value& ctx, std::span<const Recipient> recipients,
                const EnvelopeRandomness* fixed) {
  const CheckedContext checked = detail::check_context(ctx, kEnvelopeVersion);
  if (recipients.size() != 1) refuse(EnvelopeFailure::RECIPIENT_CARDINALITY);
  const Recipient& recipient = recipients.front();
  if (!core::is_uuid7(recipient.kid())) refuse(EnvelopeFailure::MALFORMED);
  if (recipient.public_key().size() != kX25519KeyBytes) refuse(EnvelopeFailure::BAD_LENGTH);
  if (plaintext.size() > checked.cap - kEnvelopeTagBytes) refuse(EnvelopeFailure::TOO_LARGE);
  const std::string info = info_of(checked.canonical);
  std::array<std::byte, kEnvelopeNonceBytes> nonce{};
  std::string ct_text;
  std::array<std::byte, kEnvelopeEncBytes> enc{};
  std::vector<std::byte> wrap;
  try {
    security::SecureBytes dek =
        fixed ? security::SecureBytes::copy_of(fixed->dek) : security::random_secret(security::kAesGcmKeyBytes);
    if (fixed) {
      if (fixed->nonce.size() != nonce.size()) refuse(EnvelopeFailure::BAD_LENGTH);
      std::copy(fixed->nonce.begin(), fixed->nonce.end(), nonce.begin());
    } else {
      security::fill_random(nonce);
    }
    // Advised before its first touch: a transcript's text is tens of megabytes.
    const std::size_t length = base64url_length(plaintext.size() + kEnvelopeTagBytes);
    ct_text.reserve(length);
    security::advise_large_buffer(ct_text.data(), ct_text.capacity());
    ct_text.resize(length);
    write_sealed_text(dek.bytes(), nonce, checked.canonical, plaintext, ct_text);
    HpkeSender sender =
        fixed ? setup_base_sender_with_ephemeral(recipient.public_key(), bytes_of(info), fixed->ephemeral_private_key)
              : hpke_suite().setup_base_sender(recipient.public_key(), bytes_of(info));
    enc = sender.enc;
    wrap = sender.context.seal({}, dek.bytes());
  } catch (const EnvelopeError&) {
    throw;
  } catch (const core::Error&) {
    // A key the library refuses (a small-order point) or a failed primitive.
    refuse(EnvelopeFailure::MALFORMED);
  }
  Value::object_t entry;
  entry.reserve(3);
  entry.emplace_back("kid", recipient.kid());
  entry.emplace_back("enc", encode_base64url(enc));
  entry.emplace_back("wrap", encode_base64url(wrap));
  Value::object_t envelope;
  envelope.reserve(4);
  envelope.emplace_back("ctx", ctx);
  envelope.emplace_back("nonce", encode_base64url(nonce));
  envelope.emplace_back("ct", Value(std::move(ct_text)));
  envelope.emplace_back("recipients", Value::array({Value(std::move(entry))}));
  return Value(std::move(envelope));
}

}  // namespace

std::string_view to_token(EnvelopeFailure failure) noexcept {
  const auto at = static_cast<std::size_t>(failure);
  return at < kFailureTokens.size() ? kFailureTokens[at] : kFailureTokens[0];
}

std::optional<EnvelopeFailure> envelope_failure_from_token(std::string_view token) noexcept {
  for (const EnvelopeFailure failure : kEnvelopeFailures) {
    if (to_token(failure) == token) return failure;
  }
  return std::nullopt;
}

EnvelopeError::EnvelopeError(EnvelopeFailure code) : core::ValueError(std::string(to_token(code))), code_(code) {}

std::optional<std::size_t> ciphertext_cap(std::string_view obj) noexcept {
  for (const CiphertextCap& entry : CIPHERTEXT_CAPS) {
    if (entry.obj == obj) return entry.cap;
  }
  return std::nullopt;
}

Recipient::Recipient(std::string kid, std::span<const std::byte> public_key)
    : kid_(std::move(kid)), public_key_(public_key.begin(), public_key.end()) {}

std::ostream& operator<<(std::ostream& out, const Recipient& /*recipient*/) { return out << kRedactedRecipient; }

void PrintTo(const Recipient& recipient, std::ostream* out) { *out << recipient; }

std::string canonical_ctx(const Value& ctx, std::int64_t expected_version) {
  return detail::check_context(ctx, expected_version).canonical;
}

std::string dek_info(const Value& ctx, std::int64_t expected_version) {
  return info_of(canonical_ctx(ctx, expected_version));
}

std::string canonical_envelope(const Value& envelope, std::int64_t expected_version) {
  (void)detail::check_envelope(envelope, expected_version, detail::CtDecoding::kCheckOnly);
  return core::json::dump(envelope, core::json::canonical());
}

Value seal(std::span<const std::byte> plaintext, const Value& ctx, std::span<const Recipient> recipients) {
  return seal_with(plaintext, ctx, recipients, nullptr);
}

Value seal_with_randomness(std::span<const std::byte> plaintext, const Value& ctx,
                           std::span<const Recipient> recipients, const EnvelopeRandomness& randomness) {
  return seal_with(plaintext, ctx, recipients, &randomness);
}

security::SecureBytes read_envelope(const Value& envelope, const Value& trusted, std::span<const std::byte> private_key,
                                    const std::optional<ExpectedContext>& expected, std::int64_t expected_version) {
  const CheckedEnvelope checked = detail::check_envelope(envelope, expected_version, detail::CtDecoding::kDecodeLater);
  return text_refused_first(checked, [&] {
    pin(checked, trusted, expected);
    return open_checked(checked, private_key);
  });
}

Value seal_envelope(std::span<const std::byte> plaintext, const Value& ctx, const EnvelopeCustody& custody,
                    std::string_view recipient_kid) {
  const CheckedContext checked = detail::check_context(ctx, kEnvelopeVersion);
  if (ctx.at("own").get_ref<const std::string&>() != kPersonalOwner) refuse(EnvelopeFailure::IDENTITY_MISMATCH);
  X25519PublicKey public_key{};
  {
    const security::SecureBytes user_key = custody_user_key(custody, checked.acct);
    try {
      public_key = x25519_public_key(user_key.bytes());
    } catch (const core::Error&) {
      refuse(EnvelopeFailure::MALFORMED);
    }
  }
  const Recipient recipient(std::string(recipient_kid), public_key);
  return seal(plaintext, ctx, std::span(&recipient, 1));
}

security::SecureBytes open_envelope(const Value& envelope, const EnvelopeCustody& custody, const Value& trusted,
                                    const std::optional<ExpectedContext>& expected, std::int64_t expected_version) {
  // The pins run once: read_envelope's repeat of them would answer the same.
  const CheckedEnvelope checked = detail::check_envelope(envelope, expected_version, detail::CtDecoding::kDecodeLater);
  return text_refused_first(checked, [&] {
    pin(checked, trusted, expected);
    if (!is_personal_owner(trusted)) refuse(EnvelopeFailure::IDENTITY_MISMATCH);
    const security::SecureBytes user_key = custody_user_key(custody, checked.ctx.acct);
    return open_checked(checked, user_key.bytes());
  });
}

}  // namespace elvarin::crypto
