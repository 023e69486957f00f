// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/hpke_adapter.h"

#include <algorithm>
#include <ostream>

#include "core/error.h"
#include "crypto/hpke.h"
#include "crypto/pairing/pairing_error.h"

namespace elvarin::crypto::pairing {
namespace {

constexpr std::string_view kTransferLabel = "elvarin/pairing-transfer/v1";
constexpr std::size_t kUnitBase = 67;
constexpr std::size_t kEntryBytes = 65;

}  // namespace

bool is_custody_unit_length(std::size_t length) noexcept {
  return length >= kUnitBase && (length - kUnitBase) % kEntryBytes == 0 &&
         (length - kUnitBase) / kEntryBytes <= MAX_CHECKPOINTS;
}

std::ostream& operator<<(std::ostream& out, const SealedCustody&) { return out << "SealedCustody(redacted)"; }

Bytes transfer_info(std::span<const std::byte> transcript_hash) {
  if (transcript_hash.size() != 32) fail(PairingFailure::BAD_LENGTH);
  Bytes info;
  info.reserve(kTransferLabel.size() + 1 + transcript_hash.size());
  append(info, kTransferLabel);
  info.push_back(std::byte{0});
  append(info, transcript_hash);
  return info;
}

SealedCustody seal(std::span<const std::byte> plaintext, std::span<const std::byte> public_key,
                   std::span<const std::byte> info) {
  if (public_key.size() != kX25519KeyBytes || !is_custody_unit_length(plaintext.size())) {
    fail(PairingFailure::BAD_LENGTH);
  }
  const security::SecureBytes copy = security::SecureBytes::copy_of(plaintext);
  Bytes sealed;
  try {
    sealed = hpke_suite().seal(public_key, info, {}, copy.bytes());
  } catch (...) {
    // An unusable key, or the library failing at run time: the suite's own
    // text stays behind and only the code leaves.
    fail(PairingFailure::MALFORMED);
  }
  std::array<std::byte, 32> enc{};
  std::copy_n(sealed.begin(), enc.size(), enc.begin());
  return SealedCustody(enc, Bytes(sealed.begin() + static_cast<std::ptrdiff_t>(enc.size()), sealed.end()));
}

security::SecureBytes open(std::span<const std::byte> enc, std::span<const std::byte> ct,
                           std::span<const std::byte> private_key, std::span<const std::byte> info,
                           std::span<const std::byte> aad) {
  if (enc.size() != kHpkeEncBytes || private_key.size() != kX25519KeyBytes || ct.size() < kHpkeTagBytes ||
      !is_custody_unit_length(ct.size() - kHpkeTagBytes)) {
    fail(PairingFailure::BAD_LENGTH);
  }
  if (!aad.empty()) fail(PairingFailure::DECRYPT_FAILED);
  const security::SecureBytes key = security::SecureBytes::copy_of(private_key);
  Bytes sealed;
  sealed.reserve(enc.size() + ct.size());
  append(sealed, enc);
  append(sealed, ct);
  std::optional<security::SecureBytes> plain;
  try {
    plain = hpke_suite().open(sealed, key.bytes(), info, {});
  } catch (...) {
    // The library failing at run time opens nothing either.
    fail(PairingFailure::DECRYPT_FAILED);
  }
  if (!plain) fail(PairingFailure::DECRYPT_FAILED);
  return std::move(*plain);
}

}  // namespace elvarin::crypto::pairing
