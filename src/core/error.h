// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace elvarin::core {

// A content-free marker a higher layer attaches to a failure on its way up
// (sync diagnostics). A failure carries at most one.
class ErrorMarker {
 public:
  virtual ~ErrorMarker() = default;
};

// Root of every failure the program raises. The message is fixed,
// content-free text chosen by the thrower; what() of an error that may carry
// server prose or paths never reaches a log (diagnostics use type_token()).
class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

  // Stable name of the failure type, the same across builds and platforms.
  virtual std::string_view type_token() const noexcept { return "Error"; }

  // The failure that led to this one, if any.
  const std::exception_ptr& cause() const noexcept { return cause_; }
  void set_cause(std::exception_ptr cause) noexcept { cause_ = std::move(cause); }

  // The attached marker, or null; attaching again replaces it.
  const ErrorMarker* marker() const noexcept { return marker_.get(); }
  void set_marker(std::shared_ptr<const ErrorMarker> marker) noexcept { marker_ = std::move(marker); }

 private:
  std::string message_;
  std::exception_ptr cause_;
  std::shared_ptr<const ErrorMarker> marker_;
};

// Declares an error type that inherits its base's constructors and answers
// its own stable type token.
// Base may be a qualified name (core::RuntimeError).
#define ELVARIN_DEFINE_ERROR(Name, Base, Token)                             \
  class Name : public Base {                                                \
    using ElvarinErrorBase = Base;                                          \
                                                                            \
   public:                                                                  \
    using ElvarinErrorBase::ElvarinErrorBase;                               \
    std::string_view type_token() const noexcept override { return Token; } \
  }

ELVARIN_DEFINE_ERROR(ValueError, Error, "ValueError");
ELVARIN_DEFINE_ERROR(TypeError, Error, "TypeError");
ELVARIN_DEFINE_ERROR(IndexError, Error, "IndexError");
ELVARIN_DEFINE_ERROR(KeyError, Error, "KeyError");
ELVARIN_DEFINE_ERROR(RuntimeError, Error, "RuntimeError");
ELVARIN_DEFINE_ERROR(TimeoutError, Error, "TimeoutError");
// Text that is not valid in its declared encoding.
ELVARIN_DEFINE_ERROR(UnicodeDecodeError, ValueError, "UnicodeDecodeError");

// An operating-system failure; errno_value() is the errno of the failed call.
class OSError : public Error {
 public:
  OSError(std::string message, int errno_value) : Error(std::move(message)), errno_value_(errno_value) {}
  int errno_value() const noexcept { return errno_value_; }
  std::string_view type_token() const noexcept override { return "OSError"; }

 private:
  int errno_value_;
};

ELVARIN_DEFINE_ERROR(FileNotFoundError, OSError, "FileNotFoundError");

// Builds an OSError (FileNotFoundError for ENOENT) for a failed call.
// The message is the fixed text given, never a path.
[[noreturn]] void raise_os_error(std::string message, int errno_value);

}  // namespace elvarin::core
