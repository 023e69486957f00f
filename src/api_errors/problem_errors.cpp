// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/problem_errors.h"

#include "api_errors/iso_datetime.h"

namespace elvarin::api {

std::optional<std::string> ConflictError::conflict_reason() const {
  return detail::text_extension(*this, "conflict_reason", false);
}

std::optional<core::json::Value> KeyExistsError::key() const {
  const auto* value = extension("key");
  if (value == nullptr || !value->is_object()) return std::nullopt;
  return *value;
}

std::optional<std::string> QuotaExceededError::reason() const { return detail::text_extension(*this, "reason", true); }

std::optional<std::int64_t> QuotaExceededError::allowance_minutes() const {
  const auto value = detail::integer_extension(*this, "allowance_minutes");
  return value && *value >= 0 ? value : std::nullopt;
}

std::optional<std::int64_t> QuotaExceededError::used_minutes() const {
  const auto value = detail::integer_extension(*this, "used_minutes");
  return value && *value >= 0 ? value : std::nullopt;
}

std::optional<std::string> QuotaExceededError::period_end() const {
  auto text = detail::text_extension(*this, "period_end", true);
  if (!text || !is_zoned_iso_datetime(*text)) return std::nullopt;
  return text;
}

bool QuotaExceededError::upgrade_available() const {
  const auto* value = extension("upgrade_available");
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool QuotaExceededError::is_billing_allowance() const { return reason() == "transcription_allowance"; }

std::optional<std::vector<SealingObjectReference>> SealingIncompleteError::remaining() const {
  const auto* value = extension("remaining");
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<SealingObjectReference> out;
  for (const auto& element : *value) {
    if (!element.is_object()) return std::nullopt;
    const auto obj = element.find("obj");
    const auto id = element.find("id");
    if (obj == element.end() || id == element.end() || !obj->is_string() || !id->is_string()) {
      return std::nullopt;
    }
    auto obj_text = obj->get<std::string>();
    auto id_text = id->get<std::string>();
    if (obj_text.empty() || id_text.empty()) return std::nullopt;
    out.push_back({std::move(obj_text), std::move(id_text)});
  }
  return out;
}

std::optional<std::int64_t> SealingIncompleteError::remaining_total() const {
  const auto value = detail::integer_extension(*this, "remaining_total");
  return value && *value >= 0 ? value : std::nullopt;
}

std::optional<std::string> SealingNotStartedError::reason() const {
  return detail::text_extension(*this, "reason", false);
}

}  // namespace elvarin::api
