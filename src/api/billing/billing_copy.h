// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace elvarin::api {

// The user-visible texts of billing. Placeholders are in braces; the three
// texts that begin with a blank are appended to another text.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 16> BILLING_COPY = {{
    {"link_rejected", "The billing link could not be verified."},
    {"usage", "{used} of {allowance} used this month"},
    {"hours", "{hours} h"},
    {"minutes", "{minutes} min"},
    {"resets", "Resets {date}"},
    {"apple",
     "This plan is billed through Apple. Manage it on your iPhone or iPad in Settings > Apple Account > "
     "Subscriptions."},
    {"comp", "Your organization's Elvarin Pro plan is included at no cost."},
    {"comp_apple",
     "You also have an Apple subscription for Elvarin. Your plan is already included, so you can cancel it on your "
     "iPhone or iPad in Settings > Apple Account > Subscriptions."},
    {"comp_stripe",
     "You also have a card subscription for Elvarin. Your plan is already included, so Elvarin cancels that "
     "subscription for you."},
    {"enterprise", "Your plan is managed by your organization."},
    {"grace", "Pro is included free through {date}."},
    {"offer", "{label} \u00b7 {minutes} \u00b7 {price}"},
    {"fair_use", " (fair use)"},
    {"allowance", "You've used this month's transcription minutes. Your recording is saved on this computer."},
    {"allowance_reset", " Minutes reset on {date}."},
    {"choose_plan", " Choose a plan in Settings to keep transcribing."},
}};

// The text of one billing copy key; core::KeyError for a key not in the table.
std::string_view billing_copy(std::string_view key);

}  // namespace elvarin::api
