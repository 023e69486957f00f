// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

// Account-synced preferences and the organisation policy (immutable records).
namespace elvarin::api {

// The account's transcription language and custom vocabulary.
struct AccountPreferences {
  static constexpr std::size_t kMaxVocabularyTerms = 100;

  std::optional<std::string> language;  // "auto" means automatic detection
  std::vector<std::string> vocabulary;
  std::string updated_at;

  static AccountPreferences from_dict(const core::json::Value& value);
  friend bool operator==(const AccountPreferences&, const AccountPreferences&) = default;
};

// The organisation's restrictions this device must enforce.
struct OrganizationPolicy {
  bool sso_required = false;
  bool mfa_required = false;
  bool allow_export = false;
  bool require_app_lock = false;
  std::string external_sharing;  // "anyone", "disabled" or "organization"
  bool participant_notification_required = false;
  std::optional<std::int64_t> transcript_retention_days;  // 1..3650
  std::optional<std::int64_t> notes_retention_days;       // 1..3650
  std::int64_t trash_retention_days = 0;                  // 1..90
  std::int64_t offline_access_days = 0;                   // 0..90
  // A decoded policy always holds false: true is refused.
  bool customer_content_training_allowed = false;
  std::string updated_at;

  static OrganizationPolicy from_dict(const core::json::Value& value);
  friend bool operator==(const OrganizationPolicy&, const OrganizationPolicy&) = default;
};

// The policy in force for the signed-in account.
struct EffectivePolicy {
  bool managed = false;  // the account belongs to a managed workspace
  OrganizationPolicy policy;
  std::optional<std::string> organization_id;
  std::optional<std::string> organization_name;

  static EffectivePolicy from_dict(const core::json::Value& value);
  friend bool operator==(const EffectivePolicy&, const EffectivePolicy&) = default;
};

}  // namespace elvarin::api
