// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/api_error.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace elvarin::api {
namespace {

// Codes the server controls may hold anything; only a plain identifier may
// appear in what().
bool is_plain_code(std::string_view code) {
  if (code.empty() || code.size() > 64) return false;
  return std::all_of(code.begin(), code.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::string safe_what(std::string_view code, int status) {
  if (is_plain_code(code)) return fmt::format("{} ({})", code, status);
  return fmt::format("unrecognised error code ({})", status);
}

std::shared_ptr<const core::json::Value> without_reserved(core::json::Value extensions) {
  auto out = std::make_shared<core::json::Value>(core::json::Value::object());
  if (extensions.is_object()) {
    for (auto& [name, value] : extensions.items()) {
      const bool reserved = std::find(kReservedProblemMembers.begin(), kReservedProblemMembers.end(), name) !=
                            kReservedProblemMembers.end();
      if (!reserved) (*out)[name] = std::move(value);
    }
  }
  return out;
}

std::string py_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace

ElvarinAPIError::ElvarinAPIError(std::string code, int status, std::optional<std::string> detail,
                                 ProblemMembers members)
    : core::Error(safe_what(code, status)),
      code_(std::move(code)),
      status_(status),
      detail_(std::move(detail)),
      title_(std::move(members.title)),
      type_(std::move(members.type)),
      instance_(std::move(members.instance)),
      retry_after_(members.retry_after),
      extensions_(without_reserved(std::move(members.extensions))) {}

const core::json::Value* ElvarinAPIError::extension(std::string_view name) const noexcept {
  const auto it = extensions_->find(name);
  return it == extensions_->end() ? nullptr : &*it;
}

ProblemMembers ElvarinAPIError::members() const {
  return ProblemMembers{title_, type_, instance_, retry_after_, *extensions_};
}

bool ElvarinAPIError::retryable() const noexcept {
  return std::find(RETRYABLE_CODES.begin(), RETRYABLE_CODES.end(), code_) != RETRYABLE_CODES.end();
}

std::string ElvarinAPIError::server_message() const {
  if (detail_) return *detail_;
  if (title_) return *title_;
  return fmt::format("{} ({})", code_, status_);
}

std::string ElvarinAPIError::debug_text() const {
  return fmt::format("{}(code={}, status={}, detail={})", type_token(), py_quoted(code_), status_,
                     detail_ ? py_quoted(*detail_) : std::string("None"));
}

APIErrorPtr ElvarinAPIError::rebuild(std::string code, int status, std::optional<std::string> detail,
                                     ProblemMembers members) const {
  return std::make_unique<ElvarinAPIError>(std::move(code), status, std::move(detail), std::move(members));
}

APIErrorPtr ElvarinAPIError::clone() const { return rebuild(code_, status_, detail_, members()); }

void ElvarinAPIError::raise() const {
  throw_self();
  std::terminate();  // unreachable: every throw_self throws
}

void ElvarinAPIError::throw_self() const { throw *this; }

namespace detail {

std::optional<std::string> text_extension(const ElvarinAPIError& error, std::string_view name, bool non_empty) {
  const auto* value = error.extension(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (non_empty && text.empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> integer_extension(const ElvarinAPIError& error, std::string_view name) {
  const auto* value = error.extension(name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace detail

}  // namespace elvarin::api
