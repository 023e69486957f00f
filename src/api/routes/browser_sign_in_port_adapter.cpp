// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/browser_sign_in_port_adapter.h"

#include "core/error.h"

namespace elvarin::api {
namespace {

AccountRoutePipeline& checked(const std::shared_ptr<AccountRoutePipeline>& pipeline) {
  if (!pipeline) throw core::ValueError("A sign-in client is required.");
  return *pipeline;
}

}  // namespace

BrowserSignInPortAdapter::BrowserSignInPortAdapter(std::shared_ptr<AccountRoutePipeline> pipeline)
    : pipeline_(std::move(pipeline)), routes_(checked(pipeline_)) {}

BrowserAuthStart BrowserSignInPortAdapter::start_browser_auth(std::string_view provider, std::string_view redirect_uri,
                                                              std::string_view code_challenge,
                                                              std::optional<std::string_view> login_hint) {
  return routes_.start_browser_auth(provider, redirect_uri, code_challenge, login_hint);
}

BrowserSignInResult BrowserSignInPortAdapter::exchange_browser_auth(std::string_view code,
                                                                    std::string_view code_verifier) {
  return routes_.exchange_browser_auth(code, code_verifier);
}

}  // namespace elvarin::api
