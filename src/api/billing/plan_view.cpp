// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/billing/plan_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "api/billing/billing_copy.h"
#include "api_errors/iso_datetime.h"

namespace elvarin::api {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

// Grace ends are shown as the day five hours before the server's instant, so
// an end just after midnight UTC reads as the last included day.
constexpr std::chrono::hours kGraceLead{5};

std::string day_text(std::chrono::sys_seconds instant, bool with_year) {
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(instant)};
  std::string out =
      fmt::format("{} {}", kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<unsigned>(date.day()));
  if (with_year) out += fmt::format(", {:04}", static_cast<int>(date.year()));
  return out;
}

std::optional<std::chrono::sys_seconds> instant_of(std::string_view iso) {
  const auto parsed = parse_iso_datetime(iso);
  if (!parsed) return std::nullopt;
  return parsed->instant();
}

bool is_supported_plan(std::string_view key) {
  return std::find(SUPPORTED_BILLING_PLANS.begin(), SUPPORTED_BILLING_PLANS.end(), key) !=
         SUPPORTED_BILLING_PLANS.end();
}

}  // namespace

std::string minutes_in_words(std::int64_t minutes) {
  const std::int64_t hours = minutes / 60;
  const std::int64_t rest = minutes % 60;
  std::string out;
  if (hours != 0) out = fmt::format(fmt::runtime(billing_copy("hours")), fmt::arg("hours", hours));
  if (rest != 0 || hours == 0) {
    if (!out.empty()) out += ' ';
    out += fmt::format(fmt::runtime(billing_copy("minutes")), fmt::arg("minutes", rest));
  }
  return out;
}

std::optional<std::string> billing_date_text(std::string_view iso, bool with_year) {
  const auto instant = instant_of(iso);
  if (!instant) return std::nullopt;
  return day_text(*instant, with_year);
}

std::string offer_line(const BillingPlanOffer& offer) {
  std::string out =
      fmt::format(fmt::runtime(billing_copy("offer")), fmt::arg("label", offer.label),
                  fmt::arg("minutes", minutes_in_words(offer.minutes)), fmt::arg("price", offer.price_display));
  if (offer.fair_use) out += billing_copy("fair_use");
  return out;
}

std::optional<PlanView> plan_view(const std::optional<BillingState>& snapshot) {
  if (!snapshot) return std::nullopt;
  const BillingState& s = *snapshot;
  const bool enterprise = s.source == "enterprise";
  const bool operator_deny = s.source == "operator_deny";
  const bool has_stripe = s.rails.stripe.has_value();
  const bool has_apple = s.rails.apple.has_value();

  PlanView view;
  view.plan_label = s.plan_label;
  if (!s.comp) {
    std::copy_if(s.offers.begin(), s.offers.end(), std::back_inserter(view.offers),
                 [](const BillingPlanOffer& offer) { return is_supported_plan(offer.plan_key); });
  }

  if (enterprise) {
    view.managed_note = billing_copy("enterprise");
  } else if (operator_deny) {
    view.managed_note.clear();
  } else if (s.comp) {
    view.managed_note = billing_copy("comp");
  } else if (has_apple) {
    view.managed_note = billing_copy("apple");
  }

  if (s.comp && !enterprise && !operator_deny) {
    if (has_apple) view.comp_apple_note = billing_copy("comp_apple");
    if (has_stripe) view.comp_stripe_note = billing_copy("comp_stripe");
  }

  if (s.source == "legacy_grace" && s.grace_until) {
    if (const auto until = instant_of(*s.grace_until)) {
      view.grace_line =
          fmt::format(fmt::runtime(billing_copy("grace")), fmt::arg("date", day_text(*until - kGraceLead, true)));
    }
  }

  if (s.allowance_minutes != 0) {
    view.usage_fraction =
        std::clamp(static_cast<double>(s.used_minutes) / static_cast<double>(s.allowance_minutes), 0.0, 1.0);
  } else {
    view.usage_fraction = s.used_minutes > 0 ? 1.0 : 0.0;
  }

  view.usage_line = fmt::format(fmt::runtime(billing_copy("usage")), fmt::arg("used", minutes_in_words(s.used_minutes)),
                                fmt::arg("allowance", minutes_in_words(s.allowance_minutes)));
  if (const auto reset = billing_date_text(s.period_end)) {
    view.resets_line = fmt::format(fmt::runtime(billing_copy("resets")), fmt::arg("date", *reset));
  }

  view.show_purchase =
      s.purchasable && !s.comp && !enterprise && !operator_deny && !has_stripe && !has_apple && !view.offers.empty();
  view.show_manage = has_stripe && !s.comp;
  return view;
}

}  // namespace elvarin::api
