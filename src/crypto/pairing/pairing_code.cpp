// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <algorithm>

#include "core/error.h"
#include "core/unicode.h"
#include "crypto/pairing/fingerprint.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/transcript.h"

namespace elvarin::crypto::pairing {
namespace {

constexpr std::int64_t kCodeLimit = std::int64_t{1} << 50;
constexpr std::size_t kCodeCharacters = 10;

}  // namespace

std::string encode_code(std::int64_t value) {
  if (value < 0 || value >= kCodeLimit) fail(PairingFailure::MALFORMED);
  std::string code(kCodeCharacters, '0');
  for (std::size_t i = 0; i < kCodeCharacters; ++i) {
    code[kCodeCharacters - 1 - i] = kCodeAlphabet[static_cast<std::size_t>(value >> (5 * i) & 0x1f)];
  }
  return code;
}

std::string canonical_code(std::string_view typed) {
  std::u32string text;
  try {
    text = core::unicode::to_upper(core::unicode::decode(typed));
  } catch (const core::ValueError&) {
    fail(PairingFailure::MALFORMED);
  }
  std::u32string kept;
  for (const char32_t c : text) {
    if (c == U'-' || core::unicode::is_space(c)) continue;
    kept.push_back(c == U'I' || c == U'L' ? U'1' : c == U'O' ? U'0' : c);
  }
  if (kept.size() != kCodeCharacters) fail(PairingFailure::BAD_LENGTH);
  std::string code;
  for (const char32_t c : kept) {
    if (c > 0x7f || kCodeAlphabet.find(static_cast<char>(c)) == std::string_view::npos) {
      fail(PairingFailure::MALFORMED);
    }
    code.push_back(static_cast<char>(c));
  }
  return code;
}

Bytes code_preimage(std::string_view account_id, std::string_view typed) {
  const UuidBytes account = uuid7_bytes(account_id);
  const std::string code = canonical_code(typed);
  Bytes preimage = label("code");
  append(preimage, account);
  append(preimage, code);
  return preimage;
}

Digest code_digest(std::string_view account_id, std::string_view typed) {
  return sha256(code_preimage(account_id, typed));
}

}  // namespace elvarin::crypto::pairing
