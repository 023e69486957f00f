// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/transcript.h"

namespace elvarin::crypto::pairing::testing {

// The code `call` fails with; a test failure when it answers or raises
// something else.
inline std::optional<PairingFailure> failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const PairingError& error) {
    // Pins the exception text to the token of its code, so a PairingError whose message says
    // anything else fails the test that caught it.
    EXPECT_EQ(error.what(), to_token(error.code()));
    return error.code();
  } catch (const std::exception& other) {
    ADD_FAILURE() << "raised another failure: " << other.what();
    return std::nullopt;
  }
  // A call that returns normally records no failure here. It gives nullopt, and the caller's
  // EXPECT_EQ against a code is what fails.
  return std::nullopt;
}

inline Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, std::byte{value}); }

// The sum is cut to one byte, so values wrap after 0xff; counting(32, 0xe0) runs e0 to ff and just
// avoids that.
inline Bytes counting(std::size_t size, std::uint8_t first = 0) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = std::byte(static_cast<std::uint8_t>(first + i));
  return out;
}

// Takes two digits per byte, so 64 digits give 32 bytes. A last unpaired digit is dropped.
inline Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(std::byte(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes lower case with the high half first, the spelling of the golden digests it is compared
// with.
inline std::string hex_of(std::span<const std::byte> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::byte b : bytes) {
    out.push_back(kHex[std::to_integer<unsigned>(b) >> 4]);
    out.push_back(kHex[std::to_integer<unsigned>(b) & 0xf]);
  }
  return out;
}

// Version-7 organisation ids that ascend with `n` (0 to 255).
inline std::string org(unsigned n) {
  static constexpr char kHex[] = "0123456789abcdef";
  // These 34 characters plus two hex digits make a 36-character UUID; org(3) ends in 03. Larger n
  // would repeat ids because of the masks.
  std::string id = "01890000-0000-7000-8000-0000000000";
  id.push_back(kHex[(n >> 4) & 0xf]);
  id.push_back(kHex[n & 0xf]);
  return id;
}

// Version, epoch, floor and status share one type, so a swapped argument still compiles; note that
// floor comes before status.
inline Checkpoint entry(unsigned n, std::int64_t version = 1, std::int64_t epoch = 1, std::uint8_t digest = 0xd0,
                        std::int64_t floor = 0, std::int64_t status = 1) {
  return Checkpoint{org(n), version, epoch, filled(32, digest), floor, status};
}

// Sorted by id and free of duplicates up to 256 entries, where org() starts to repeat.
inline std::vector<Checkpoint> ascending(std::size_t count) {
  std::vector<Checkpoint> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(entry(static_cast<unsigned>(i)));
  return out;
}

// All three have version digit 7, so a test can pass one in place of another and get a well-formed
// but wrong id.
inline const std::string kAccount = "01890a5d-ac96-774b-bcce-b302099a8057";
inline const std::string kKid = "01890a5d-ac96-7cd1-8a2b-7d3c6f1e9a02";
inline const std::string kSession = "01890a5d-ac97-7e11-9f00-1234567890ab";

}  // namespace elvarin::crypto::pairing::testing

namespace elvarin::crypto::pairing::testing {

// One ceremony's contributions, shared by the transcript, custody unit and
// transfer tests.
inline TranscriptFields sample_fields() {
  TranscriptFields fields;
  fields.account_id = kAccount;
  fields.kid = kKid;
  fields.session_id = kSession;
  // The four 32-byte blocks cover separate ranges, 20 to 3f up to 80 to 9f, so swapping two fields
  // changes the transcript bytes.
  fields.uk_pub = counting(32, 0x20);
  fields.uak_pub = counting(32, 0x40);
  fields.d_a = counting(32, 0x60);
  fields.e_n_pub = counting(32, 0x80);
  // Both lists name org 1 at version 2, with epochs 5 and 7 and floors 3 and 1, so a merge has to
  // combine them; org 3 is in ckpt_n alone.
  fields.ckpt_a = {entry(1, 2, 5, 0xa0, 3, 1)};
  fields.ckpt_n = {entry(1, 2, 7, 0xb0, 1, 2), entry(3)};
  return fields;
}

}  // namespace elvarin::crypto::pairing::testing
