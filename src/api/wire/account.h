// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/wire/billing_state.h"
#include "core/json/json.h"

namespace elvarin::api {

// The managed-workspace projection inside the account (mutable).
struct OrganizationContext {
  std::string id;
  std::string name;
  std::string role;    // "admin", "owner", "member" or "security_admin"
  std::string status;  // "active", "suspended" or "deprovisioned"

  static OrganizationContext from_dict(const core::json::Value& value);
  core::json::Value to_dict() const;  // {id, name, role, status}
  friend bool operator==(const OrganizationContext&, const OrganizationContext&) = default;
};

// The signed-in account with its plan usage (mutable).
struct Account {
  std::string id;
  std::string email;
  std::string plan;
  std::int64_t minutes_used = 0;
  std::int64_t minutes_included = 0;
  std::optional<std::string> period_ends_at;
  std::optional<OrganizationContext> organization;
  // The server-side switch for the client's crash reports.
  std::optional<bool> sentry_client_reporting_enabled;
  // A missing or malformed snapshot is nullopt and never fails the account.
  std::optional<BillingState> billing;

  static Account from_dict(const core::json::Value& value);
  // id, email, plan, minutes_used, minutes_included, period_ends_at, then
  // sentry_client_reporting_enabled, billing and organization when present.
  core::json::Value to_dict() const;
  friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace elvarin::api
