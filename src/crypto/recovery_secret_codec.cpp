// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/recovery_secret_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/unicode.h"
#include "crypto/base64url.h"
#include "crypto/wordlist.h"
#include "security/zero_buffer.h"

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
// Reverse index: 4096 slots for the 2048 words, a slot being the packed
// word shifted above its index.
constexpr unsigned kIndexBits = 12;
constexpr std::size_t kSlotMask = (std::size_t{1} << kIndexBits) - 1;
constexpr std::uint64_t kWordIndexMask = (std::uint64_t{1} << kBitsPerWord) - 1;
static_assert(kWordListSize <= kWordIndexMask + 1 && 2 * kWordListSize <= kSlotMask + 1);

[[noreturn]] void refuse(SecretFailure code) { throw RecoverySecretError(code); }

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Classes of the bytes of typed text, one table look-up a byte.
constexpr unsigned char kSpace = 1;
constexpr unsigned char kLetter = 2;
constexpr unsigned char kHyphen = 4;
constexpr unsigned char kNonAscii = 8;

constexpr std::array<unsigned char, 256> kByteClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (const char c : {' ', '\t', '\n', '\r', '\v', '\f'}) classes[static_cast<unsigned char>(c)] = kSpace;
  for (unsigned c = 'a'; c <= 'z'; ++c) classes[c] = kLetter;
  for (unsigned c = 'A'; c <= 'Z'; ++c) classes[c] = kLetter;
  classes['-'] = kHyphen;
  for (unsigned c = 0x80; c < classes.size(); ++c) classes[c] = kNonAscii;
  return classes;
}();

unsigned char byte_class(char c) noexcept { return kByteClasses[static_cast<unsigned char>(c)]; }

// What decode_any and decode_words need of typed text, in one pass: its
// tokens (maximal runs of non-whitespace), the first twelve kept as views
// of the text itself.
struct TokenScan {
  std::array<std::string_view, kRecoveryWordCount> tokens;
  std::size_t count = 0;
  bool ascii = true;
  bool all_letters = true;
  // Code points of the tokens, hyphens left out.
  std::size_t joined = 0;
};

TokenScan scan_tokens(std::string_view text) noexcept {
  TokenScan scan;
  unsigned letters = kLetter;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && byte_class(text[at]) == kSpace) ++at;
    if (at == text.size()) break;
    const std::size_t start = at;
    unsigned seen = 0;
    std::size_t hyphens = 0;
    for (; at < text.size(); ++at) {
      const unsigned char found = byte_class(text[at]);
      if (found == kSpace) break;
      seen |= found;
      letters &= found;
      if (found == kHyphen) ++hyphens;
    }
    const std::string_view token = text.substr(start, at - start);
    if (scan.count < scan.tokens.size()) scan.tokens[scan.count] = token;
    ++scan.count;
    // In ASCII, the usual case, a token's code points are its bytes.
    const bool ascii = (seen & kNonAscii) == 0;
    scan.ascii = scan.ascii && ascii;
    scan.joined += (ascii ? token.size() : core::unicode::length(token)) - hyphens;
  }
  scan.all_letters = letters == kLetter;
  return scan;
}

// decode_words' checks before its look-ups, in its order.
void check_word_text(const TokenScan& scan) {
  if (!scan.ascii) refuse(SecretFailure::malformed);
  if (scan.count != kRecoveryWordCount) refuse(SecretFailure::wrong_word_count);
}

const unsigned char* uchars(std::span<const std::byte> bytes) noexcept {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// A digest of a secret, on the stack and wiped however the scope ends.
struct Digest {
  std::array<std::byte, kDigestBytes> bytes{};
  Digest() = default;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest() { security::zero_buffer(bytes); }
};

struct MdFree {
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};

// Fetched once: EVP_sha256() makes OpenSSL fetch on every digest, which
// costs more than hashing a secret. A failed fetch is retried next call.
const EVP_MD* sha256_md() {
  static const std::unique_ptr<EVP_MD, MdFree> md = [] {
    std::unique_ptr<EVP_MD, MdFree> fetched(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!fetched) throw core::RuntimeError("SHA-256 is unavailable.");
    return fetched;
  }();
  return md.get();
}

void sha256(std::span<const std::byte> bytes, Digest& digest) {
  unsigned int length = 0;
  if (EVP_Digest(uchars(bytes), bytes.size(), reinterpret_cast<unsigned char*>(digest.bytes.data()), &length,
                 sha256_md(), nullptr) != 1 ||
      length != kDigestBytes) {
    throw core::RuntimeError("SHA-256 is unavailable.");
  }
}

std::uint8_t first_digest_byte(std::span<const std::byte> secret) {
  Digest digest;
  sha256(secret, digest);
  return std::to_integer<std::uint8_t>(digest.bytes[0]);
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

// Five bits a letter (A-Z folded to a-z), left-aligned in 40 bits; 0 for
// anything that cannot be a list word: empty, longer than 8 or not a letter.
std::uint64_t pack_word(std::string_view word) noexcept {
  if (word.empty() || word.size() > 8) return 0;
  std::uint64_t packed = 0;
  for (const char c : word) {
    // Setting bit 5 lowers A-Z and maps nothing else into a-z.
    const unsigned letter = (static_cast<unsigned char>(c) | 0x20u) - ('a' - 1u);
    if (letter == 0 || letter > 26) return 0;
    packed = (packed << 5) | letter;
  }
  return packed << (5 * (8 - word.size()));
}

// Fibonacci hashing of the packed word to its first slot.
std::size_t first_slot(std::uint64_t packed) noexcept {
  return static_cast<std::size_t>((packed * 0x9e3779b97f4a7c15ull) >> (64 - kIndexBits));
}

// The QR payload's check: SHA-256 over the label, version and secret.
security::SecureBytes qr_check(std::span<const std::byte> version_and_secret) {
  security::SecureBytes input(static_cast<std::int64_t>(QR_LABEL.size() + version_and_secret.size()));
  std::copy_n(reinterpret_cast<const std::byte*>(QR_LABEL.data()), QR_LABEL.size(), input.data());
  std::copy(version_and_secret.begin(), version_and_secret.end(), input.data() + QR_LABEL.size());
  Digest digest;
  sha256(input.bytes(), digest);
  return security::SecureBytes::copy_of(std::span<const std::byte>(digest.bytes).first(kQrCheckBytes));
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
    : words_(validate_wordlist(wordlist_bytes, WORDLIST_SHA256)), slots_(kSlotMask + 1, 0) {
  // The list's words are distinct lowercase words of 3 to 8 letters, so
  // their packed forms are distinct and never 0.
  for (std::size_t index = 0; index < words_.size(); ++index) {
    const std::uint64_t packed = pack_word(words_[index]);
    std::size_t at = first_slot(packed);
    while (slots_[at] != 0) at = (at + 1) & kSlotMask;
    slots_[at] = (packed << kBitsPerWord) | index;
  }
}

int RecoverySecretCodec::index_of(std::string_view token) const noexcept {
  const std::uint64_t packed = pack_word(token);
  if (packed == 0) return -1;
  // Ends at the word or at an empty slot; half the slots are empty.
  for (std::size_t at = first_slot(packed);; at = (at + 1) & kSlotMask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return -1;
    if ((slot >> kBitsPerWord) == packed) return static_cast<int>(slot & kWordIndexMask);
  }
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
  const TokenScan scan = scan_tokens(text);
  check_word_text(scan);
  return decode_tokens(scan.tokens);
}

security::SecureBytes RecoverySecretCodec::decode_tokens(
    std::span<const std::string_view, kRecoveryWordCount> tokens) const {
  // The tokens are views of the typed text and case folds inside index_of,
  // so the phrase is never copied. The 132 bits, eleven a word, go straight
  // into the secret; the four left over are the checksum.
  security::SecureBytes secret(static_cast<std::int64_t>(kRecoverySecretBytes));
  std::byte* out = secret.data();
  unsigned pending = 0;
  std::size_t pending_bits = 0;
  for (const std::string_view token : tokens) {
    const int index = index_of(token);
    if (index < 0) refuse(SecretFailure::unknown_word);
    pending = (pending << kBitsPerWord) | static_cast<unsigned>(index);
    for (pending_bits += kBitsPerWord; pending_bits >= 8; pending_bits -= 8) {
      *out++ = std::byte(static_cast<unsigned char>(pending >> (pending_bits - 8)));
    }
    pending &= (1u << pending_bits) - 1;
  }
  static_assert(kRecoveryWordCount * kBitsPerWord == 8 * kRecoverySecretBytes + 4);
  if ((first_digest_byte(secret.bytes()) >> 4) != pending) refuse(SecretFailure::bad_checksum);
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
  const TokenScan scan = scan_tokens(text);
  const bool words = scan.count > 1 && (scan.all_letters || scan.joined != LEGACY_CHARS);
  if (!words && text.front() == 'A') return decode_qr(text);
  if (!words && is_legacy_start(text.front())) return decode_legacy(text);
  check_word_text(scan);
  return decode_tokens(scan.tokens);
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
