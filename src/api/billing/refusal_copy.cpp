// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/billing/refusal_copy.h"

#include <fmt/format.h>

#include "api/billing/billing_copy.h"
#include "api/billing/plan_view.h"

namespace elvarin::api {

std::string_view classify_refusal(const std::exception& failure) {
  const auto* quota = dynamic_cast<const QuotaExceededError*>(&failure);
  if (quota == nullptr) return "other";
  if (quota->is_billing_allowance()) return "allowance";
  if (quota->reason() == "note_style_limit") return "style_limit";
  return "legacy_quota";
}

std::string allowance_message(const QuotaExceededError& refusal, const std::optional<BillingState>& snapshot) {
  std::string out(billing_copy("allowance"));
  std::optional<std::string> period_end = refusal.period_end();
  if (!period_end && snapshot) period_end = snapshot->period_end;
  if (period_end) {
    if (const auto date = billing_date_text(*period_end)) {
      out += fmt::format(fmt::runtime(billing_copy("allowance_reset")), fmt::arg("date", *date));
    }
  }
  if (refusal.upgrade_available()) out += billing_copy("choose_plan");
  return out;
}

}  // namespace elvarin::api
