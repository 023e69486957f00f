// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/auth_sign_in_answer.h"

#include "api/routes/auth_secret_wipe.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

[[noreturn]] void invalid_continuation() { throw core::ValueError(std::string(kInvalidSignInContinuation)); }

std::string_view continuation_status(const core::json::Value& body) {
  const auto found = body.find("status");
  if (found == body.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

}  // namespace

std::optional<SignInAnswer> complete_sign_in_response(AccountRoutePipeline& pipeline, const Response& response,
                                                      std::uint64_t boundary, SignInAnswerRules rules) {
  AuthSecretWipe wipe;
  const core::json::Value& body = wipe.keep(pipeline.json(response));

  CredentialState& state = pipeline.credential_state();
  if (response.status != 202) {
    TokenPair pair = TokenPair::from_dict(body);
    state.store_tokens(pipeline.token_store(), pair, boundary, std::nullopt, /*refresh=*/false);
    return SignInAnswer(std::move(pair));
  }

  state.require_boundary(boundary, pipeline.base_url());
  if (!body.is_object()) invalid_continuation();
  const std::string_view status = continuation_status(body);
  if (status == "verification_required" && rules.allow_notice) return std::nullopt;
  if (status == "email_verification_required" && rules.allow_email) {
    EmailVerificationChallenge challenge = EmailVerificationChallenge::from_dict(body);
    state.remember_continuation(pipeline.base_url(), kEmailContinuation, challenge.challenge_id, boundary);
    return SignInAnswer(std::move(challenge));
  }
  if (status == "mfa_required") {
    MFAChallenge challenge = MFAChallenge::from_dict(body);
    state.remember_continuation(pipeline.base_url(), kMfaContinuation, challenge.challenge_id, boundary);
    return SignInAnswer(std::move(challenge));
  }
  invalid_continuation();
}

SignInAnswer require_sign_in_answer(std::optional<SignInAnswer> answer) {
  if (!answer) invalid_continuation();
  return std::move(*answer);
}

SignInStep require_sign_in_step(std::optional<SignInAnswer> answer) {
  if (!answer) invalid_continuation();
  if (auto* pair = std::get_if<TokenPair>(&*answer)) return SignInStep(std::move(*pair));
  if (auto* challenge = std::get_if<MFAChallenge>(&*answer)) return SignInStep(std::move(*challenge));
  invalid_continuation();
}

}  // namespace elvarin::api
