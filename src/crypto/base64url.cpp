// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/base64url.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/error.h"

namespace elvarin::crypto {
namespace {

// Table driven, a whole 3-byte group (or two) per step: a transcript
// envelope is tens of megabytes of this text.

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two characters of every 12-bit value, as they lie in memory.
constexpr std::array<std::uint16_t, 4096> make_pair_table() {
  std::array<std::uint16_t, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = std::bit_cast<std::uint16_t>(std::array<char, 2>{kAlphabet[i >> 6], kAlphabet[i & 63]});
  }
  return table;
}
constexpr std::array<std::uint16_t, 4096> kPairOf = make_pair_table();

std::uint64_t load_big_endian(const unsigned char* in) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, in, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

void store_big_endian(std::byte* out, std::uint64_t word) noexcept {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  std::memcpy(out, &word, sizeof word);
}

// Four character pairs in memory order.
void store_pairs(char* out, std::uint64_t p0, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3) noexcept {
  const std::uint64_t word = std::endian::native == std::endian::little ? p0 | p1 << 16 | p2 << 32 | p3 << 48
                                                                        : p0 << 48 | p1 << 32 | p2 << 16 | p3;
  std::memcpy(out, &word, sizeof word);
}

// Set in a decoded group when one of its characters is not in the alphabet.
constexpr std::uint32_t kBadDigit = 1u << 24;

// The value of each character, already shifted to its place in a 4-character
// group (`Shift` 18, 12, 6 or 0); kBadDigit for every byte outside the
// alphabet, so one OR per group both assembles and validates it.
template <unsigned Shift>
constexpr std::array<std::uint32_t, 256> make_digit_table() {
  std::array<std::uint32_t, 256> table{};
  for (auto& entry : table) entry = kBadDigit;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i) << Shift;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kDigit0 = make_digit_table<18>();
constexpr std::array<std::uint32_t, 256> kDigit1 = make_digit_table<12>();
constexpr std::array<std::uint32_t, 256> kDigit2 = make_digit_table<6>();
constexpr std::array<std::uint32_t, 256> kDigit3 = make_digit_table<0>();

void put_pair(char* out, std::uint32_t twelve_bits) noexcept { std::memcpy(out, &kPairOf[twelve_bits], 2); }

// Writes base64url_length(n) characters. `in` may lie at the end of the
// same buffer as `out` (see encode_base64url_in_place): every step loads its
// input before it stores, and the pointers may alias.
void encode_to(const unsigned char* in, std::size_t n, char* out) noexcept {
  std::size_t i = 0;
  // Two groups per step, from one 8-byte load of which 6 bytes are used.
  for (; i + 8 <= n; i += 6) {
    const std::uint64_t word = load_big_endian(in + i);
    store_pairs(out, kPairOf[word >> 52], kPairOf[word >> 40 & 0xfff], kPairOf[word >> 28 & 0xfff],
                kPairOf[word >> 16 & 0xfff]);
    out += 8;
  }
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t group = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    put_pair(out, group >> 12);
    put_pair(out + 2, group & 0xfff);
    out += 4;
  }
  const std::size_t rest = n - i;
  if (rest == 0) return;
  const std::uint32_t group = std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0u);
  put_pair(out, group >> 12);
  if (rest == 2) out[2] = kAlphabet[group >> 6 & 63];
}

const unsigned char* uchars(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The partial last group (2 or 3 characters) with its canonical check.
bool decode_rest(const unsigned char* in, std::size_t rest, std::byte* out) noexcept {
  std::uint32_t group = kDigit0[in[0]] | kDigit1[in[1]];
  if (rest == 3) group |= kDigit2[in[2]];
  // Canonical only: the last character may carry no bits beyond the bytes.
  if ((group & (kBadDigit | (rest == 2 ? 0xffffu : 0xffu))) != 0) return false;
  out[0] = static_cast<std::byte>(group >> 16);
  if (rest == 3) out[1] = static_cast<std::byte>(group >> 8 & 0xff);
  return true;
}

}  // namespace

std::string encode_base64url(std::span<const std::byte> bytes) {
  std::string out(base64url_length(bytes.size()), '\0');
  encode_to(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string encode_base64url(std::string_view bytes) {
  return encode_base64url(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

security::SecureBytes encode_base64url_secret(std::span<const std::byte> bytes) {
  security::SecureBytes out(static_cast<std::int64_t>(base64url_length(bytes.size())));
  encode_to(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), reinterpret_cast<char*>(out.data()));
  return out;
}

void encode_base64url_into(std::span<const std::byte> bytes, std::span<char> text) {
  if (text.size() != base64url_length(bytes.size())) {
    throw core::ValueError("The text must fit the encoded bytes exactly.");
  }
  encode_to(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data());
}

void encode_base64url_in_place(std::span<char> text, std::size_t bytes) {
  // The text is bytes + ceil(bytes / 3) long, so the input starts d =
  // ceil(bytes / 3) in. The 6-byte step at input byte i writes text up to
  // 4i/3 + 8 while the next byte it has not used is at d + i + 6: no overlap
  // while i <= 3d - 6, true for every such step (i <= bytes - 8 < 3d - 6).
  // The 3-byte steps need i <= 3d - 3 in the same way.
  if (text.size() != base64url_length(bytes)) throw core::ValueError("The text must fit the encoded bytes exactly.");
  const char* in = text.data() + (text.size() - bytes);
  encode_to(reinterpret_cast<const unsigned char*>(in), bytes, text.data());
}

bool decode_base64url_into(std::string_view text, std::span<std::byte> out) noexcept {
  const std::size_t rest = text.size() % 4;
  if (rest == 1 || out.size() != base64url_decoded_length(text.size())) return false;
  const unsigned char* in = uchars(text);
  std::byte* write = out.data();
  std::uint32_t bad = 0;
  const std::size_t whole = text.size() - rest;
  std::size_t i = 0;
  // Two groups per step, stored as one 8-byte word of which the last two
  // bytes are rewritten by the next step: so only while 8 bytes remain.
  for (; i + 12 <= whole; i += 8) {
    const std::uint32_t first = kDigit0[in[i]] | kDigit1[in[i + 1]] | kDigit2[in[i + 2]] | kDigit3[in[i + 3]];
    const std::uint32_t second = kDigit0[in[i + 4]] | kDigit1[in[i + 5]] | kDigit2[in[i + 6]] | kDigit3[in[i + 7]];
    bad |= first | second;
    store_big_endian(write, std::uint64_t{first & 0xffffff} << 40 | std::uint64_t{second & 0xffffff} << 16);
    write += 6;
  }
  for (; i < whole; i += 4) {
    const std::uint32_t group = kDigit0[in[i]] | kDigit1[in[i + 1]] | kDigit2[in[i + 2]] | kDigit3[in[i + 3]];
    bad |= group;
    write[0] = static_cast<std::byte>(group >> 16);
    write[1] = static_cast<std::byte>(group >> 8 & 0xff);
    write[2] = static_cast<std::byte>(group & 0xff);
    write += 3;
  }
  if ((bad & kBadDigit) != 0) return false;
  return rest == 0 || decode_rest(in + whole, rest, write);
}

std::optional<security::SecureBytes> decode_base64url(std::string_view text) {
  // Decoded here rather than through OpenSSL: its decoder wants the standard
  // alphabet with padding, which costs two translated copies of what may be
  // a secret's text, and it cannot tell a canonical text from another.
  if (text.size() % 4 == 1) return std::nullopt;
  security::SecureBytes out(static_cast<std::int64_t>(base64url_decoded_length(text.size())));
  if (!decode_base64url_into(text, out.bytes())) return std::nullopt;
  return out;
}

bool is_base64url(std::string_view text) noexcept {
  const std::size_t rest = text.size() % 4;
  if (rest == 1) return false;
  const unsigned char* in = uchars(text);
  const std::size_t whole = text.size() - rest;
  // Branch-free comparisons rather than the table, so the compiler can
  // check many characters per instruction.
  unsigned char bad = 0;
  for (std::size_t i = 0; i < whole; ++i) {
    const unsigned char c = in[i];
    const bool ok = static_cast<unsigned char>(c - 'A') < 26 || static_cast<unsigned char>(c - 'a') < 26 ||
                    static_cast<unsigned char>(c - '0') < 10 || c == '-' || c == '_';
    bad |= static_cast<unsigned char>(!ok);
  }
  if (bad != 0) return false;
  std::array<std::byte, 2> scratch{};
  return rest == 0 || decode_rest(in + whole, rest, scratch.data());
}

}  // namespace elvarin::crypto
