// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>

#include "api/wire/account.h"
#include "api/wire/billing_state.h"
#include "api/wire/device_records.h"
#include "api/wire/policy_records.h"
#include "api/wire/sign_in_records.h"
#include "api/wire/two_factor_records.h"
#include "core/error.h"
#include "fuzz_input.h"

using namespace elvarin;
using core::json::Value;

namespace {

// The account, billing, device, policy, sign-in and two-factor answers.
using Decoder = fuzz::RecordDecoder;
constexpr std::array<Decoder, 16> kDecoders = {
    [](const Value& v) { (void)api::OrganizationContext::from_dict(v); },
    [](const Value& v) { (void)api::Account::from_dict(v); },
    [](const Value& v) { (void)api::BillingState::from_dict(&v); },
    [](const Value& v) { (void)api::DeviceRegistration::from_dict(v); },
    [](const Value& v) { (void)api::DeviceCommand::from_dict(v); },
    [](const Value& v) { (void)api::DeviceControlPoll::from_dict(v); },
    [](const Value& v) { (void)api::AccountPreferences::from_dict(v); },
    [](const Value& v) { (void)api::OrganizationPolicy::from_dict(v); },
    [](const Value& v) { (void)api::EffectivePolicy::from_dict(v); },
    [](const Value& v) { (void)api::TokenPair::from_dict(v); },
    [](const Value& v) { (void)api::MFAChallenge::from_dict(v); },
    [](const Value& v) { (void)api::EmailVerificationChallenge::from_dict(v); },
    [](const Value& v) { (void)api::BrowserAuthStart::from_dict(v); },
    [](const Value& v) { (void)api::TwoFactorStatus::from_dict(v); },
    [](const Value& v) { (void)api::TwoFactorEnrollment::from_dict(v); },
    [](const Value& v) { (void)api::checked_qr_png(v); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::decode_selected_record(kDecoders, data, size);
}
