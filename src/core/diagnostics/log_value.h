// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace elvarin::core::diagnostics {

// One field value of a log record: null, a truth value, an integer, a
// floating-point number or a token. Each kind has its own constructor, so a
// pointer never turns into a truth value and a bool never into an integer.
// A text value only views its characters: it must outlive the call it is
// passed to.
class LogValue {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string_view>;

  LogValue(std::nullptr_t) noexcept : storage_(nullptr) {}
  LogValue(bool value) noexcept : storage_(value) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) LogValue(T value)
  noexcept : storage_(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) LogValue(T value)
  noexcept : storage_(static_cast<std::uint64_t>(value)) {}
  template <std::floating_point T>
  LogValue(T value) noexcept : storage_(static_cast<double>(value)) {}
  LogValue(std::string_view token) noexcept : storage_(token) {}
  // A null pointer is taken as null rather than read.
  LogValue(const char* token) noexcept {
    if (token != nullptr) storage_ = std::string_view(token);
  }
  LogValue(const std::string& token) noexcept : storage_(std::string_view(token)) {}

  const Storage& storage() const noexcept { return storage_; }
  bool is_integer() const noexcept {
    return std::holds_alternative<std::int64_t>(storage_) || std::holds_alternative<std::uint64_t>(storage_);
  }
  bool is_text() const noexcept { return std::holds_alternative<std::string_view>(storage_); }

 private:
  Storage storage_ = nullptr;
};

// One named field of a record, as log_event takes it:
//   log_event("live.state", {{"state", "connecting"}, {"attempt", 2}});
struct LogField {
  std::string_view name;
  LogValue value;
};

}  // namespace elvarin::core::diagnostics
