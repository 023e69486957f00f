// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "security/secure_bytes.h"

namespace elvarin::crypto {

// The recovery secret RK (16 bytes) in the three text forms a user sees and
// types: twelve BIP39 English words, the 28-character text an offline QR code
// carries, and the grouped recovery key of the earlier scheme. Every secret
// and every text form of one is held in a SecureBytes; the texts the user
// typed are read in place and any working copy is wiped.

enum class SecretFailure {
  malformed,
  unsupported_version,
  bad_length,
  bad_check,
  bad_checksum,
  unknown_word,
  wrong_word_count,
  bad_recovery_key,
};

std::string_view to_token(SecretFailure failure) noexcept;

// Carries only its code; what() is the code's token and never holds any
// part of the input.
class RecoverySecretError : public core::ValueError {
 public:
  explicit RecoverySecretError(SecretFailure code);
  SecretFailure code() const noexcept { return code_; }
  std::string_view type_token() const noexcept override { return "RecoverySecretError"; }

 private:
  SecretFailure code_;
};

// Crockford base32 (no I, L, O, U), the digits of the recovery key.
inline constexpr std::string_view ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// Domain label of the QR text's check bytes, with its terminating zero byte.
inline constexpr std::string_view QR_LABEL{"elvarin/recovery-qr/v1\0", 23};
// Characters of a recovery key without its group separators.
inline constexpr std::size_t LEGACY_CHARS = 28;

inline constexpr std::size_t kRecoverySecretBytes = 16;
inline constexpr std::size_t kRecoveryWordCount = 12;
// The text forms' lengths: QR text, and recovery key as encode_legacy groups it.
inline constexpr std::size_t kQrCharacters = 28;
inline constexpr std::size_t kGroupedLegacyCharacters = 33;

// Converts RK to and from its text forms. Performs no I/O: the word-list
// bytes are handed in. Immutable after construction, so one codec may serve
// every thread.
class RecoverySecretCodec {
 public:
  // Validates the list (UTF-8, final line feed, 2048 distinct ascending
  // words of 3 to 8 lowercase ASCII letters with distinct first four
  // letters, the pinned digest) and builds the word table and its reverse
  // index; malformed on any defect.
  explicit RecoverySecretCodec(std::string_view wordlist_bytes);

  // Twelve lowercase words joined by single spaces: the BIP39 mnemonic of
  // the secret as 128 bits of entropy. bad_length unless 16 bytes.
  security::SecureBytes encode_words(std::span<const std::byte> secret) const;
  // ASCII only (malformed); A-Z folded to lower case; exactly twelve tokens
  // (wrong_word_count), each a whole word of the list (unknown_word), whose
  // checksum bits match (bad_checksum).
  security::SecureBytes decode_words(std::string_view text) const;

  // Base64url of version 1, the secret and four check bytes. Neither needs
  // the word list.
  static security::SecureBytes encode_qr(std::span<const std::byte> secret);
  static security::SecureBytes decode_qr(std::string_view text);

  // "1", 26 base32 digits and a check character, grouped by five with "-".
  // Every refusal is bad_recovery_key, a secret of another length included.
  static security::SecureBytes encode_legacy(std::span<const std::byte> secret);
  static security::SecureBytes decode_legacy(std::string_view text);

  // Routes on the raw first character: "A" is QR text; "1", "I", "L", "i",
  // "l", space, tab or "-" a recovery key; anything else malformed.
  static security::SecureBytes decode_text(std::string_view text);

  // What the restore screen decodes: judged by structure, so a phrase that
  // is almost twelve words (a word too many or too few, a digit typed into a
  // word, a stray hyphen) gets the word error rather than a key error.
  security::SecureBytes decode_any(std::string_view text) const;

 private:
  // decode_words after its checks of the whole text: the twelve tokens, views
  // of the typed text.
  security::SecureBytes decode_tokens(std::span<const std::string_view, kRecoveryWordCount> tokens) const;
  // Index in the list of a token typed in either case, or -1. Reads the
  // token in place: no copy of it is made.
  int index_of(std::string_view token) const noexcept;

  std::vector<std::string> words_;
  // The reverse index, open-addressed and keyed by the word packed five
  // bits a letter: each slot holds that key above the word's 11-bit index,
  // 0 when empty. Half full, so a look-up is nearly always one probe.
  std::vector<std::uint64_t> slots_;
};

// A codec built once from what `load` returns. A load or validation failure
// is raised to that caller and the next call loads again; after the first
// success every call answers the same codec without loading. Thread-safe.
class RecoveryCodecOnce {
 public:
  explicit RecoveryCodecOnce(std::function<std::string()> load);
  ~RecoveryCodecOnce();
  RecoveryCodecOnce(const RecoveryCodecOnce&) = delete;
  RecoveryCodecOnce& operator=(const RecoveryCodecOnce&) = delete;

  const RecoverySecretCodec& get() const;

 private:
  std::function<std::string()> load_;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<const RecoverySecretCodec> codec_;
  mutable std::atomic<const RecoverySecretCodec*> ready_{nullptr};
};

// The process-wide codec over the pinned word list that load_wordlist_bytes
// finds; raises that loader's malformed each time the list cannot be found.
const RecoverySecretCodec& default_recovery_codec();

}  // namespace elvarin::crypto
