// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "api/browser_sign_in/browser_auth_routes.h"
#include "api/routes/account_route_pipeline.h"
#include "api/routes/auth_routes.h"

namespace elvarin::api {

// The browser sign-in's two routes, sent through one client's pipeline.
// Keeps the pipeline alive as long as the flow holds the adapter.
//
// Thread: the pipeline's thread (the flow's worker).
class BrowserSignInPortAdapter final : public BrowserAuthRoutes {
 public:
  // `pipeline` must not be null.
  explicit BrowserSignInPortAdapter(std::shared_ptr<AccountRoutePipeline> pipeline);

  BrowserAuthStart start_browser_auth(std::string_view provider, std::string_view redirect_uri,
                                      std::string_view code_challenge,
                                      std::optional<std::string_view> login_hint) override;
  BrowserSignInResult exchange_browser_auth(std::string_view code, std::string_view code_verifier) override;

 private:
  std::shared_ptr<AccountRoutePipeline> pipeline_;
  AuthRoutes routes_;
};

}  // namespace elvarin::api
