// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <utility>

#include "core/error.h"

namespace elvarin::core {

// A value that may be absent, explicitly null, or present. Used where the
// difference between "not named" and "named as null" carries meaning, such as
// wire patches and a folder id whose null means the top level.
template <class T>
class Field {
 public:
  enum class State { kAbsent, kNull, kValue };

  Field() = default;                                                   // absent
  Field(T value) : state_(State::kValue), value_(std::move(value)) {}  // NOLINT(implicit)

  static Field absent() { return Field(); }
  static Field null() {
    Field f;
    f.state_ = State::kNull;
    return f;
  }
  // Absent stays absent; an empty optional becomes null.
  static Field from_optional(std::optional<T> value) { return value ? Field(std::move(*value)) : null(); }

  State state() const noexcept { return state_; }
  bool is_absent() const noexcept { return state_ == State::kAbsent; }
  bool is_null() const noexcept { return state_ == State::kNull; }
  bool has_value() const noexcept { return state_ == State::kValue; }
  // Named at all, as null or as a value.
  bool is_present() const noexcept { return state_ != State::kAbsent; }

  const T& value() const {
    if (!has_value()) throw ValueError("The field holds no value.");
    return *value_;
  }
  T& value() {
    if (!has_value()) throw ValueError("The field holds no value.");
    return *value_;
  }
  // The value when present; null and absent both give nothing.
  std::optional<T> as_optional() const { return value_; }

  friend bool operator==(const Field& a, const Field& b) { return a.state_ == b.state_ && a.value_ == b.value_; }

 private:
  State state_ = State::kAbsent;
  std::optional<T> value_;
};

}  // namespace elvarin::core
