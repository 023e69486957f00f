// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/recording_billing.h"

#include <array>
#include <chrono>

#include "api_errors/iso_datetime.h"

namespace elvarin::ui {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

bool monthly(const api::BillingState& snapshot) {
  return snapshot.enforcement == "on" && snapshot.allowance_minutes >= 0 &&
         snapshot.used_minutes >= snapshot.allowance_minutes;
}

}  // namespace

std::optional<std::string> billing_reset_date(std::string_view period_end) {
  const std::optional<api::IsoDateTime> parsed = api::parse_iso_datetime(period_end);
  if (!parsed) return std::nullopt;
  const std::chrono::sys_seconds utc = parsed->instant().value_or(parsed->wall_as_utc());
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(utc)};
  if (!date.ok()) return std::nullopt;
  const unsigned month = static_cast<unsigned>(date.month());
  return std::string(kMonths[month - 1]) + " " + std::to_string(static_cast<unsigned>(date.day()));
}

std::optional<BillingStartRefusal> billing_start_refusal(const std::optional<api::BillingState>& snapshot,
                                                         std::string_view support_email) {
  if (!snapshot || snapshot->can_start_session) return std::nullopt;
  BillingStartRefusal refusal;
  if (monthly(*snapshot)) {
    refusal.title = "Monthly minutes used";
    refusal.message = std::string(kBillingStartLimit);
    if (!snapshot->period_end.empty()) {
      if (const std::optional<std::string> date = billing_reset_date(snapshot->period_end)) {
        std::string reset(kBillingStartReset);
        reset.replace(reset.find("{date}"), 6, *date);
        refusal.message += reset;
      }
    }
    refusal.show_plans = snapshot->purchasable && !snapshot->comp;
  } else {
    refusal.title = "Recording unavailable";
    refusal.message = std::string(kBillingStartUnavailablePrefix) + " " + std::string(support_email) + ".";
  }
  return refusal;
}

}  // namespace elvarin::ui
