// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::crypto {

inline std::string hex_of(std::span<const std::byte> bytes) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (const std::byte b : bytes) {
    out.push_back(kHex[std::to_integer<unsigned>(b) >> 4]);
    out.push_back(kHex[std::to_integer<unsigned>(b) & 0x0f]);
  }
  return out;
}

inline std::vector<std::byte> from_hex(std::string_view hex) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Bytes first, first + 1, ...: readable fixed keys and nonces.
inline std::vector<std::byte> counting_bytes(std::size_t count, unsigned first) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::byte>(first + i));
  return out;
}

inline std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// The token of the closed failure `call` raises as Error; "none" when it
// raises nothing and the message of anything else. Also checks that the
// message is the token and nothing more.
template <class Error, class Call>
std::string failure_of(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    EXPECT_EQ(std::string_view(error.what()), to_token(error.code()));
    return std::string(to_token(error.code()));
  } catch (const std::exception& other) {
    return std::string("other: ") + other.what();
  }
  return "none";
}

}  // namespace elvarin::crypto
