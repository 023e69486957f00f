// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/two_factor_port_adapter.h"

#include "core/error.h"

namespace elvarin::api {
namespace {

AccountRoutePipeline& checked(const std::shared_ptr<AccountRoutePipeline>& pipeline) {
  if (!pipeline) throw core::ValueError("A two-factor client is required.");
  return *pipeline;
}

}  // namespace

TwoFactorPortAdapter::TwoFactorPortAdapter(std::shared_ptr<AccountRoutePipeline> pipeline)
    : pipeline_(std::move(pipeline)), routes_(checked(pipeline_)) {}

std::uint64_t TwoFactorPortAdapter::credential_boundary() const { return pipeline_->credential_state().boundary(); }

TwoFactorStatus TwoFactorPortAdapter::two_factor_status(std::uint64_t boundary) {
  return routes_.two_factor_status(boundary);
}

TwoFactorEnrollment TwoFactorPortAdapter::start_two_factor_enrollment(std::uint64_t boundary) {
  return routes_.start_two_factor_enrollment(boundary);
}

void TwoFactorPortAdapter::verify_two_factor_enrollment(std::string_view enrollment_id, std::string_view code,
                                                        std::uint64_t boundary) {
  routes_.verify_two_factor_enrollment(enrollment_id, code, boundary);
}

void TwoFactorPortAdapter::cancel_two_factor_enrollment(std::uint64_t boundary) {
  routes_.cancel_two_factor_enrollment(boundary);
}

void TwoFactorPortAdapter::remove_two_factor(std::uint64_t boundary) { routes_.remove_two_factor(boundary); }

PasswordReauthResult TwoFactorPortAdapter::reauthenticate(std::string_view password, std::uint64_t boundary) {
  return routes_.reauthenticate(password, boundary);
}

void TwoFactorPortAdapter::complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code,
                                                         std::uint64_t boundary) {
  routes_.complete_reauthentication_mfa(challenge_id, code, boundary);
}

}  // namespace elvarin::api
