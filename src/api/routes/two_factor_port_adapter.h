// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "api/routes/account_route_pipeline.h"
#include "api/routes/auth_two_factor_routes.h"
#include "api/two_factor/two_factor_routes.h"

namespace elvarin::api {

// The two-factor controller's routes, sent through one client's pipeline.
// Keeps the pipeline alive as long as the controller holds the adapter.
//
// Thread: credential_boundary() from any thread; the routes on the
// pipeline's thread.
class TwoFactorPortAdapter final : public TwoFactorRoutes {
 public:
  // `pipeline` must not be null.
  explicit TwoFactorPortAdapter(std::shared_ptr<AccountRoutePipeline> pipeline);

  std::uint64_t credential_boundary() const override;
  TwoFactorStatus two_factor_status(std::uint64_t credential_boundary) override;
  TwoFactorEnrollment start_two_factor_enrollment(std::uint64_t credential_boundary) override;
  void verify_two_factor_enrollment(std::string_view enrollment_id, std::string_view code,
                                    std::uint64_t credential_boundary) override;
  void cancel_two_factor_enrollment(std::uint64_t credential_boundary) override;
  void remove_two_factor(std::uint64_t credential_boundary) override;
  PasswordReauthResult reauthenticate(std::string_view password, std::uint64_t credential_boundary) override;
  void complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code,
                                     std::uint64_t credential_boundary) override;

 private:
  std::shared_ptr<AccountRoutePipeline> pipeline_;
  AuthTwoFactorRoutes routes_;
};

}  // namespace elvarin::api
