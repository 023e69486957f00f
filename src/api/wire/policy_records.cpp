// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/policy_records.h"

#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

AccountPreferences AccountPreferences::from_dict(const Value& value) {
  const Value& object = response_object(value);
  const Value* vocabulary = member(object, "vocabulary");
  if (vocabulary != nullptr) {
    required_list(vocabulary, "vocabulary");
    if (vocabulary->size() > kMaxVocabularyTerms) {
      throw core::ValueError("Vocabulary response exceeds the supported term limit.");
    }
  }
  AccountPreferences out;
  out.language = optional_string(member(object, "language"), "language");
  if (vocabulary != nullptr) {
    out.vocabulary.reserve(vocabulary->size());
    for (const Value& term : *vocabulary) out.vocabulary.push_back(required_string(&term, "vocabulary term"));
  }
  out.updated_at = required_string(member(object, "updated_at"), "updated_at");
  return out;
}

OrganizationPolicy OrganizationPolicy::from_dict(const Value& value) {
  const Value& object = response_object(value);
  OrganizationPolicy out;
  const Value* sharing = member(object, "external_sharing");
  if (sharing == nullptr || !sharing->is_string() ||
      (*sharing != "anyone" && *sharing != "disabled" && *sharing != "organization")) {
    throw core::ValueError("Organization policy has an invalid sharing scope.");
  }
  out.external_sharing = sharing->get<std::string>();
  if (required_bool(member(object, "customer_content_training_allowed"), "customer_content_training_allowed")) {
    throw core::ValueError("Organization policy cannot enable customer-content training.");
  }
  out.sso_required = required_bool(member(object, "sso_required"), "sso_required");
  out.mfa_required = required_bool(member(object, "mfa_required"), "mfa_required");
  out.allow_export = required_bool(member(object, "allow_export"), "allow_export");
  out.require_app_lock = required_bool(member(object, "require_app_lock"), "require_app_lock");
  out.participant_notification_required =
      required_bool(member(object, "participant_notification_required"), "participant_notification_required");
  out.transcript_retention_days = optional_bounded_int(member(object, "transcript_retention_days"), 1, 3650);
  out.notes_retention_days = optional_bounded_int(member(object, "notes_retention_days"), 1, 3650);
  out.trash_retention_days = bounded_int(member(object, "trash_retention_days"), 1, 90);
  out.offline_access_days = bounded_int(member(object, "offline_access_days"), 0, 90);
  out.updated_at = required_string(member(object, "updated_at"), "updated_at");
  return out;
}

EffectivePolicy EffectivePolicy::from_dict(const Value& value) {
  const Value& object = response_object(value);
  EffectivePolicy out;
  out.managed = required_bool(member(object, "managed"), "managed");
  const Value* policy = member(object, "policy");
  if (policy == nullptr || !policy->is_object()) {
    throw core::ValueError("Effective policy has no valid policy document.");
  }
  out.policy = OrganizationPolicy::from_dict(*policy);
  out.organization_id = str_or_none(member(object, "organization_id"));
  out.organization_name = str_or_none(member(object, "organization_name"));
  return out;
}

}  // namespace elvarin::api
