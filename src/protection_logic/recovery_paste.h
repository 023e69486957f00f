// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <variant>

#include "security/secure_bytes.h"

namespace elvarin::protection {

// The text a paste puts into the recovery-words field. It is the phrase:
// the caller moves it into the field and drops it; it prints redacted.
class Filled {
 public:
  explicit Filled(security::SecureBytes text) : text_(std::move(text)) {}
  Filled(Filled&&) noexcept = default;
  Filled& operator=(Filled&&) = delete;
  Filled(const Filled&) = delete;
  Filled& operator=(const Filled&) = delete;

  // UTF-8.
  const security::SecureBytes& text() const noexcept { return text_; }

 private:
  security::SecureBytes text_;
};

struct Empty {
  friend bool operator==(Empty, Empty) = default;
};
struct TooLong {
  friend bool operator==(TooLong, TooLong) = default;
};

using PasteResult = std::variant<Filled, Empty, TooLong>;

// "Filled(<redacted>)", "Empty", "TooLong".
std::ostream& operator<<(std::ostream& out, const Filled& filled);
std::ostream& operator<<(std::ostream& out, Empty);
std::ostream& operator<<(std::ostream& out, TooLong);
std::ostream& operator<<(std::ostream& out, const PasteResult& result);

// Longest paste, in code points, counted before stripping.
inline constexpr std::size_t kMaxPasteLength = 4096;

// Formatting only: strips the ends, drops a clean "1. 2. 3." numbering and
// joins plain words with single spaces. It never judges, counts or looks up
// words, and never changes letter case; anything else passes through with
// only its ends stripped, so the recovery key and QR forms arrive intact.
// No value (a clipboard without text) is Empty. Allocates only the result.
PasteResult normalize_pasted(std::optional<std::string_view> utf8);

}  // namespace elvarin::protection
