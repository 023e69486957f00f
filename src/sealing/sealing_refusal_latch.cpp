// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealing_refusal_latch.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;

bool text_is(const Value& record, std::string_view name, std::string_view expected) {
  const auto found = record.find(name);
  return found != record.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

bool is_pair(std::string_view account_id, std::int64_t generation, const ProtectionKey& key) {
  return key.first == account_id && key.second == generation;
}

}  // namespace

std::string_view to_token(ProtectionRequirement requirement) noexcept {
  switch (requirement) {
    case ProtectionRequirement::PROTECTION_REQUIRED:
      return "protection_required";
    case ProtectionRequirement::UPDATE_REQUIRED:
      return "update_required";
  }
  return "invalid";
}

bool sealing_has_begun(const Value& record) {
  if (!record.is_object()) return false;
  if (text_is(record, "content_mode", "sealing") || text_is(record, "content_mode", "sealed")) return true;
  const auto started = record.find("sealing_started_at");
  return started != record.end() && started->is_string() && !started->get_ref<const std::string&>().empty();
}

std::optional<ProtectionRequirement> SealingRefusalLatch::current(std::string_view account_id,
                                                                  std::int64_t generation) const {
  if (key_ && is_pair(account_id, generation, *key_)) return value_;
  return std::nullopt;
}

bool SealingRefusalLatch::observe(std::string_view account_id, std::int64_t generation,
                                  std::optional<std::string_view> reason, const ProtectionKey& current_key) {
  if (account_id.empty() || !is_pair(account_id, generation, current_key)) return false;
  const std::optional<ProtectionRequirement> held = current(account_id, generation);
  key_ = current_key;
  value_ = (reason == "update_required" || held == ProtectionRequirement::UPDATE_REQUIRED)
               ? ProtectionRequirement::UPDATE_REQUIRED
               : ProtectionRequirement::PROTECTION_REQUIRED;
  return true;
}

bool SealingRefusalLatch::observe_mode(std::string_view account_id, std::int64_t generation, const Value& record,
                                       const ProtectionKey& current_key) {
  if (!is_pair(account_id, generation, current_key) || !record.is_object()) return false;
  if (!text_is(record, "account_id", account_id)) return false;
  if (sealing_has_begun(record)) {
    if (!current(account_id, generation)) return false;
    key_.reset();
    value_.reset();
    return true;
  }
  const auto required = record.find("sealing_required");
  if (required != record.end() && required->is_boolean() && required->get<bool>()) {
    return observe(account_id, generation, std::nullopt, current_key);
  }
  return false;
}

}  // namespace elvarin::sealing
