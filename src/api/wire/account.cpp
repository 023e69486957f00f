// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/account.h"

#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

// Decodes the account and its optional organization from JSON and writes them back.
// Account::from_dict() hands the nested objects to their own decoders, which differ in strictness:
// an organization that is present but invalid fails the whole account, while a bad billing
// snapshot just leaves that field empty. Role and status are checked against fixed lists before id
// and name are read, so a new server-side role is refused until it is added here.
OrganizationContext OrganizationContext::from_dict(const Value& value) {
  const Value& object = response_object(value);
  OrganizationContext out;
  const Value* role = member(object, "role");
  if (role == nullptr || !role->is_string() ||
      (*role != "admin" && *role != "owner" && *role != "member" && *role != "security_admin")) {
    throw core::ValueError("Organization context has an invalid role.");
  }
  const Value* status = member(object, "status");
  if (status == nullptr || !status->is_string() ||
      (*status != "active" && *status != "suspended" && *status != "deprovisioned")) {
    throw core::ValueError("Organization context has an invalid status.");
  }
  out.role = role->get<std::string>();
  out.status = status->get<std::string>();
  out.id = required_string(member(object, "id"), "organization.id");
  out.name = required_string(member(object, "name"), "organization.name");
  return out;
}

Value OrganizationContext::to_dict() const {
  Value out = Value::object();
  out["id"] = id;
  out["name"] = name;
  out["role"] = role;
  out["status"] = status;
  return out;
}

Account Account::from_dict(const Value& value) {
  const Value& object = response_object(value);
  Account out;
  out.billing = BillingState::from_dict(member(object, "billing"));
  const Value* reporting = member(object, "sentry_client_reporting_enabled");
  // Absent and null both leave the flag unset, which stays distinct from false; a value such as 1
  // or "true" is refused, not converted.
  if (reporting != nullptr && !reporting->is_null()) {
    if (!reporting->is_boolean()) {
      throw core::ValueError("Account crash reporting flag must be a boolean or null.");
    }
    out.sentry_client_reporting_enabled = reporting->get<bool>();
  }
  const Value* organization = member(object, "organization");
  // The type check comes before the account's own fields are read, but the contents are decoded
  // last. An organization of 5 is therefore reported ahead of a bad account.id, whereas an invalid
  // role inside it is reported after.
  const bool has_organization = organization != nullptr && !organization->is_null();
  if (has_organization && !organization->is_object()) {
    throw core::ValueError("Account organization must be an object or null.");
  }
  out.id = required_string(member(object, "id"), "account.id");
  out.email = required_string(member(object, "email"), "account.email");
  out.plan = required_string(member(object, "plan"), "account.plan");
  out.minutes_used = bounded_int(member(object, "minutes_used"), 0);
  out.minutes_included = bounded_int(member(object, "minutes_included"), 0);
  out.period_ends_at = str_or_none(member(object, "period_ends_at"));
  if (has_organization) out.organization = OrganizationContext::from_dict(*organization);
  return out;
}

Value Account::to_dict() const {
  Value out = Value::object();
  out["id"] = id;
  out["email"] = email;
  out["plan"] = plan;
  out["minutes_used"] = minutes_used;
  out["minutes_included"] = minutes_included;
  out["period_ends_at"] = period_ends_at ? Value(*period_ends_at) : Value();
  // This tests whether the flag is present, not its value, so a stored false is still written.
  // Unlike period_ends_at, which becomes null when unset, an unset flag, billing or organization
  // leaves its key out.
  if (sentry_client_reporting_enabled) out["sentry_client_reporting_enabled"] = *sentry_client_reporting_enabled;
  if (billing) out["billing"] = billing->to_dict();
  if (organization) out["organization"] = organization->to_dict();
  return out;
}

}  // namespace elvarin::api
