// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/recovery_secret_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <utility>

#include "core/unicode.h"
#include "crypto/base64url.h"
#include "crypto/wordlist.h"

namespace elvarin::crypto {
namespace {

constexpr std::size_t kDigestBytes = 32;
constexpr std::byte kQrVersion{1};
constexpr std::size_t kQrCheckBytes = 4;
constexpr std::size_t kQrPayloadBytes = 1 + kRecoverySecretBytes + kQrCheckBytes;
constexpr std::size_t kBitsPerWord = 11;
// 132 bits: the secret and the 4 checksum bits.
constexpr std::size_t kWordBitBytes = kRecoverySecretBytes + 1;
constexpr std::size_t kLegacyDigits = 26;
constexpr std::size_t kLegacyGroup = 5;

[[noreturn]] void refuse(SecretFailure code) { throw RecoverySecretError(code); }

bool is_token_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Calls visit for each maximal run of non-whitespace; answers how many.
template <class Visit>
std::size_t for_each_token(std::string_view text, Visit&& visit) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_token_space(text[at])) ++at;
    if (at == text.size()) break;
    std::size_t end = at;
    while (end < text.size() && !is_token_space(text[end])) ++end;
    visit(text.substr(at, end - at));
    ++count;
    at = end;
  }
  return count;
}

const unsigned char* uchars(std::span<const std::byte> bytes) noexcept {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

security::SecureBytes sha256(std::span<const std::byte> bytes) {
  security::SecureBytes digest(static_cast<std::int64_t>(kDigestBytes));
  unsigned int length = 0;
  if (EVP_Digest(uchars(bytes), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(),
                 nullptr) != 1 ||
      length != kDigestBytes) {
    throw core::RuntimeError("SHA-256 is unavailable.");
  }
  return digest;
}

std::uint8_t first_digest_byte(std::span<const std::byte> secret) {
  return std::to_integer<std::uint8_t>(sha256(secret).bytes()[0]);
}

// Bits counted from the most significant bit of bytes[0].
unsigned read_bits(std::span<const std::byte> bytes, std::size_t offset, std::size_t width) noexcept {
  unsigned value = 0;
  for (std::size_t i = offset; i < offset + width; ++i) {
    value = (value << 1) | ((std::to_integer<unsigned>(bytes[i / 8]) >> (7 - i % 8)) & 1u);
  }
  return value;
}

void write_bits(std::span<std::byte> bytes, std::size_t offset, std::size_t width, unsigned value) noexcept {
  for (std::size_t i = 0; i < width; ++i) {
    const unsigned bit = (value >> (width - 1 - i)) & 1u;
    const std::size_t at = offset + i;
    bytes[at / 8] |= std::byte(static_cast<unsigned char>(bit << (7 - at % 8)));
  }
}

// Five bits a letter, left-aligned in 40 bits: ordered as the words are.
std::uint64_t pack_word(std::string_view word) noexcept {
  std::uint64_t packed = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned letter = i < word.size() ? static_cast<unsigned>(word[i] - 'a' + 1) : 0u;
    packed = (packed << 5) | letter;
  }
  return packed;
}

// The QR payload's check: SHA-256 over the label, version and secret.
security::SecureBytes qr_check(std::span<const std::byte> version_and_secret) {
  security::SecureBytes input(static_cast<std::int64_t>(QR_LABEL.size() + version_and_secret.size()));
  std::copy_n(reinterpret_cast<const std::byte*>(QR_LABEL.data()), QR_LABEL.size(), input.data());
  std::copy(version_and_secret.begin(), version_and_secret.end(), input.data() + QR_LABEL.size());
  return security::SecureBytes::copy_of(sha256(input.bytes()).bytes().first(kQrCheckBytes));
}

char legacy_check(std::span<const std::byte> secret) { return ALPHABET[first_digest_byte(secret) % 32]; }

int alphabet_index(char c) noexcept {
  const std::size_t at = ALPHABET.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool is_legacy_start(char c) noexcept {
  return c == '1' || c == 'I' || c == 'L' || c == 'i' || c == 'l' || c == ' ' || c == '\t' || c == '-';
}

}  // namespace

std::string_view to_token(SecretFailure failure) noexcept {
  switch (failure) {
    case SecretFailure::malformed:
      return "malformed";
    case SecretFailure::unsupported_version:
      return "unsupported_version";
    case SecretFailure::bad_length:
      return "bad_length";
    case SecretFailure::bad_check:
      return "bad_check";
    case SecretFailure::bad_checksum:
      return "bad_checksum";
    case SecretFailure::unknown_word:
      return "unknown_word";
    case SecretFailure::wrong_word_count:
      return "wrong_word_count";
    case SecretFailure::bad_recovery_key:
      return "bad_recovery_key";
  }
  return "malformed";
}

RecoverySecretError::RecoverySecretError(SecretFailure code)
    : core::ValueError(std::string(to_token(code))), code_(code) {}

RecoverySecretCodec::RecoverySecretCodec(std::string_view wordlist_bytes)
    : words_(validate_wordlist(wordlist_bytes, WORDLIST_SHA256)) {
  packed_.reserve(words_.size());
  for (const std::string& word : words_) packed_.push_back(pack_word(word));
}

int RecoverySecretCodec::index_of(std::string_view token) const noexcept {
  if (token.empty() || token.size() > 8) return -1;
  for (const char c : token) {
    if (c < 'a' || c > 'z') return -1;
  }
  const std::uint64_t packed = pack_word(token);
  const auto found = std::lower_bound(packed_.begin(), packed_.end(), packed);
  if (found == packed_.end() || *found != packed) return -1;
  return static_cast<int>(found - packed_.begin());
}

security::SecureBytes RecoverySecretCodec::encode_words(std::span<const std::byte> secret) const {
  if (secret.size() != kRecoverySecretBytes) refuse(SecretFailure::bad_length);
  security::SecureBytes bits(static_cast<std::int64_t>(kWordBitBytes));
  std::copy(secret.begin(), secret.end(), bits.data());
  bits.bytes()[kRecoverySecretBytes] = std::byte(first_digest_byte(secret) & 0xf0);
  std::size_t length = kRecoveryWordCount - 1;
  for (std::size_t i = 0; i < kRecoveryWordCount; ++i) {
    length += words_[read_bits(bits.bytes(), i * kBitsPerWord, kBitsPerWord)].size();
  }
  security::SecureBytes text(static_cast<std::int64_t>(length));
  auto* out = reinterpret_cast<char*>(text.data());
  for (std::size_t i = 0; i < kRecoveryWordCount; ++i) {
    if (i != 0) *out++ = ' ';
    const std::string& word = words_[read_bits(bits.bytes(), i * kBitsPerWord, kBitsPerWord)];
    out = std::copy(word.begin(), word.end(), out);
  }
  return text;
}

security::SecureBytes RecoverySecretCodec::decode_words(std::string_view text) const {
  if (!is_ascii(text)) refuse(SecretFailure::malformed);
  security::SecureBytes folded = security::SecureBytes::copy_of(text);
  for (std::byte& b : folded.bytes()) {
    const char c = static_cast<char>(b);
    if (c >= 'A' && c <= 'Z') b = std::byte(static_cast<unsigned char>(c - 'A' + 'a'));
  }
  std::array<std::string_view, kRecoveryWordCount> tokens;
  const std::size_t count =
      for_each_token(folded.text(), [&tokens, n = std::size_t{0}](std::string_view token) mutable {
        if (n < tokens.size()) tokens[n] = token;
        ++n;
      });
  if (count != kRecoveryWordCount) refuse(SecretFailure::wrong_word_count);
  security::SecureBytes bits(static_cast<std::int64_t>(kWordBitBytes));
  for (std::size_t i = 0; i < kRecoveryWordCount; ++i) {
    const int index = index_of(tokens[i]);
    if (index < 0) refuse(SecretFailure::unknown_word);
    write_bits(bits.bytes(), i * kBitsPerWord, kBitsPerWord, static_cast<unsigned>(index));
  }
  security::SecureBytes secret = security::SecureBytes::copy_of(bits.bytes().first(kRecoverySecretBytes));
  if ((first_digest_byte(secret.bytes()) >> 4) !=
      (std::to_integer<unsigned>(bits.bytes()[kRecoverySecretBytes]) >> 4)) {
    refuse(SecretFailure::bad_checksum);
  }
  return secret;
}

security::SecureBytes RecoverySecretCodec::encode_qr(std::span<const std::byte> secret) {
  if (secret.size() != kRecoverySecretBytes) refuse(SecretFailure::bad_length);
  security::SecureBytes payload(static_cast<std::int64_t>(kQrPayloadBytes));
  payload.bytes()[0] = kQrVersion;
  std::copy(secret.begin(), secret.end(), payload.data() + 1);
  const security::SecureBytes check = qr_check(payload.bytes().first(1 + kRecoverySecretBytes));
  std::copy(check.bytes().begin(), check.bytes().end(), payload.data() + 1 + kRecoverySecretBytes);
  return encode_base64url_secret(payload.bytes());
}

security::SecureBytes RecoverySecretCodec::decode_qr(std::string_view text) {
  std::optional<security::SecureBytes> payload = decode_base64url(text);
  if (!payload) refuse(SecretFailure::malformed);
  if (payload->empty()) refuse(SecretFailure::bad_length);
  if (payload->bytes()[0] != kQrVersion) refuse(SecretFailure::unsupported_version);
  if (payload->size() != kQrPayloadBytes) refuse(SecretFailure::bad_length);
  const security::SecureBytes check = qr_check(payload->bytes().first(1 + kRecoverySecretBytes));
  if (CRYPTO_memcmp(check.data(), payload->data() + 1 + kRecoverySecretBytes, kQrCheckBytes) != 0) {
    refuse(SecretFailure::bad_check);
  }
  return security::SecureBytes::copy_of(payload->bytes().subspan(1, kRecoverySecretBytes));
}

security::SecureBytes RecoverySecretCodec::encode_legacy(std::span<const std::byte> secret) {
  if (secret.size() != kRecoverySecretBytes) refuse(SecretFailure::bad_recovery_key);
  security::SecureBytes text(static_cast<std::int64_t>(kGroupedLegacyCharacters));
  auto* out = reinterpret_cast<char*>(text.data());
  std::size_t written = 0;
  const auto put = [&](char c) {
    if (written != 0 && written % kLegacyGroup == 0) *out++ = '-';
    *out++ = c;
    ++written;
  };
  put('1');
  for (std::size_t digit = 0; digit < kLegacyDigits; ++digit) {
    // 130 bits read five at a time: digit 0 holds two zero bits above the
    // number and its top three bits.
    const unsigned value = digit == 0 ? read_bits(secret, 0, 3) : read_bits(secret, 5 * digit - 2, 5);
    put(ALPHABET[value]);
  }
  put(legacy_check(secret));
  return text;
}

security::SecureBytes RecoverySecretCodec::decode_legacy(std::string_view text) {
  if (!is_ascii(text)) refuse(SecretFailure::bad_recovery_key);
  security::SecureBytes key(static_cast<std::int64_t>(LEGACY_CHARS));
  auto* chars = reinterpret_cast<char*>(key.data());
  std::size_t length = 0;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    if (length == LEGACY_CHARS) refuse(SecretFailure::bad_recovery_key);
    chars[length++] = c;
  }
  if (length != LEGACY_CHARS || chars[0] != '1') refuse(SecretFailure::bad_recovery_key);
  security::SecureBytes bits(static_cast<std::int64_t>(kRecoverySecretBytes));
  for (std::size_t digit = 0; digit < kLegacyDigits; ++digit) {
    const int value = alphabet_index(chars[1 + digit]);
    if (value < 0) refuse(SecretFailure::bad_recovery_key);
    if (digit == 0) {
      // The number is below 2^128: the top two of its 130 bits are zero.
      if (value > 7) refuse(SecretFailure::bad_recovery_key);
      write_bits(bits.bytes(), 0, 3, static_cast<unsigned>(value));
    } else {
      write_bits(bits.bytes(), 5 * digit - 2, 5, static_cast<unsigned>(value));
    }
  }
  if (legacy_check(bits.bytes()) != chars[LEGACY_CHARS - 1]) refuse(SecretFailure::bad_recovery_key);
  return bits;
}

security::SecureBytes RecoverySecretCodec::decode_text(std::string_view text) {
  if (text.empty()) refuse(SecretFailure::malformed);
  if (text.front() == 'A') return decode_qr(text);
  if (is_legacy_start(text.front())) return decode_legacy(text);
  refuse(SecretFailure::malformed);
}

security::SecureBytes RecoverySecretCodec::decode_any(std::string_view text) const {
  if (text.empty()) refuse(SecretFailure::malformed);
  bool all_letters = true;
  std::size_t joined = 0;
  const std::size_t count = for_each_token(text, [&](std::string_view token) {
    all_letters = all_letters && std::all_of(token.begin(), token.end(), is_ascii_letter);
    joined += core::unicode::length(token) - static_cast<std::size_t>(std::count(token.begin(), token.end(), '-'));
  });
  if (count > 1 && (all_letters || joined != LEGACY_CHARS)) return decode_words(text);
  if (text.front() == 'A') return decode_qr(text);
  if (is_legacy_start(text.front())) return decode_legacy(text);
  return decode_words(text);
}

RecoveryCodecOnce::RecoveryCodecOnce(std::function<std::string()> load) : load_(std::move(load)) {}

RecoveryCodecOnce::~RecoveryCodecOnce() = default;

const RecoverySecretCodec& RecoveryCodecOnce::get() const {
  if (const RecoverySecretCodec* ready = ready_.load(std::memory_order_acquire)) return *ready;
  std::lock_guard lock(mutex_);
  if (!codec_) {
    // A failure leaves nothing behind, so the next caller loads again.
    codec_ = std::make_unique<const RecoverySecretCodec>(load_());
    ready_.store(codec_.get(), std::memory_order_release);
  }
  return *codec_;
}

const RecoverySecretCodec& default_recovery_codec() {
  static const RecoveryCodecOnce codec(load_wordlist_bytes);
  return codec.get();
}

}  // namespace elvarin::crypto
