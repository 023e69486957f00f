// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::api {

// Seconds as the backend and the HTTP layer state them (fractions allowed).
using Seconds = std::chrono::duration<double>;

// Codes whose failure may pass if the request is tried again.
inline constexpr std::array<std::string_view, 3> RETRYABLE_CODES = {"internal", "rate_limited", "provider_unavailable"};

// Problem-document members that never land in the extension map.
inline constexpr std::array<std::string_view, 7> kReservedProblemMembers = {
    "code", "type", "title", "detail", "status", "instance", "retry_after"};

// Everything of a problem document beside its code and detail, as the
// constructors take it.
struct ProblemMembers {
  std::optional<std::string> title;
  std::optional<std::string> type;
  std::optional<std::string> instance;
  std::optional<Seconds> retry_after;  // from the Retry-After header, never the document
  core::json::Value extensions;        // an object; anything else counts as none
};

class ElvarinAPIError;
using APIErrorPtr = std::unique_ptr<ElvarinAPIError>;

// Root of every backend failure and the concrete type of an unrecognised code.
// Immutable after construction; copies share the decoded extension tree, so
// errors may cross threads freely.
//
// what() is content-free: "{code} ({status})" when the code is a plain
// identifier, otherwise a fixed text with the status. The server's prose is
// available through server_message() and detail()/title(); it must never
// reach a log.
class ElvarinAPIError : public core::Error {
 public:
  ElvarinAPIError(std::string code, int status, std::optional<std::string> detail = std::nullopt,
                  ProblemMembers members = {});

  const std::string& code() const noexcept { return code_; }
  // The status observed on the wire.
  int status() const noexcept { return status_; }
  const std::optional<std::string>& detail() const noexcept { return detail_; }
  const std::optional<std::string>& title() const noexcept { return title_; }
  const std::optional<std::string>& type() const noexcept { return type_; }
  const std::optional<std::string>& instance() const noexcept { return instance_; }
  std::optional<Seconds> retry_after() const noexcept { return retry_after_; }
  // Read-only; always an object, empty when there are none.
  const core::json::Value& extensions() const noexcept { return *extensions_; }
  // One extension member, or nullptr.
  const core::json::Value* extension(std::string_view name) const noexcept;
  // A copy of every member beside code, status and detail.
  ProblemMembers members() const;

  virtual bool retryable() const noexcept;
  // What a caller should do about the refusal; absent for plain backend failures.
  virtual std::optional<std::string_view> recovery_action() const noexcept { return std::nullopt; }

  // The detail, else the title, else "{code} ({status})". May be server
  // prose: for screens that expect it, never for logs.
  std::string server_message() const;
  // Type, code, status and detail; never extensions or headers. Not for logs.
  std::string debug_text() const;

  std::string_view type_token() const noexcept override { return "ElvarinAPIError"; }

  // A new error of this error's dynamic type built from the given parts.
  virtual APIErrorPtr rebuild(std::string code, int status, std::optional<std::string> detail,
                              ProblemMembers members) const;
  // A new error of the same dynamic type with every member copied.
  APIErrorPtr clone() const;
  // Throws a copy of this error with its dynamic type.
  [[noreturn]] void raise() const;

 protected:
  // Throws *this by its dynamic type; every concrete type overrides it.
  virtual void throw_self() const;

 private:
  std::string code_;
  int status_;
  std::optional<std::string> detail_;
  std::optional<std::string> title_;
  std::optional<std::string> type_;
  std::optional<std::string> instance_;
  std::optional<Seconds> retry_after_;
  std::shared_ptr<const core::json::Value> extensions_;
};

// The members every concrete error type declares: its token, its rebuild and
// its throw. Base constructors are inherited.
#define ELVARIN_API_ERROR_MEMBERS(Name, Base)                                                          \
 public:                                                                                               \
  using Base::Base;                                                                                    \
  std::string_view type_token() const noexcept override { return #Name; }                              \
  ::elvarin::api::APIErrorPtr rebuild(std::string code, int status, std::optional<std::string> detail, \
                                      ::elvarin::api::ProblemMembers members) const override {         \
    return std::make_unique<Name>(std::move(code), status, std::move(detail), std::move(members));     \
  }                                                                                                    \
                                                                                                       \
 protected:                                                                                            \
  void throw_self() const override { throw *this; }

// Accessor helpers shared by the typed accessors: each reads one extension
// and gives nothing when the value has the wrong shape.
namespace detail {
std::optional<std::string> text_extension(const ElvarinAPIError& error, std::string_view name, bool non_empty);
std::optional<std::int64_t> integer_extension(const ElvarinAPIError& error, std::string_view name);
}  // namespace detail

}  // namespace elvarin::api
