// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "api/client/client_types.h"
#include "api/routes/account_route_pipeline.h"
#include "api/wire/sign_in_records.h"

namespace elvarin::api {

inline constexpr std::string_view kInvalidSignInContinuation = "The sign-in service returned an invalid continuation.";

// Continuation kinds, as the coordinator keys them.
inline constexpr std::string_view kEmailContinuation = "email";
inline constexpr std::string_view kMfaContinuation = "mfa";
inline constexpr std::string_view kBrowserContinuation = "browser";

// What a sign-in step gives: a stored pair (signed in), an authenticator
// challenge, or a challenge for the e-mailed six-digit code.
using SignInAnswer = std::variant<TokenPair, MFAChallenge, EmailVerificationChallenge>;
// A step that can no longer ask for the e-mailed code.
using SignInStep = std::variant<TokenPair, MFAChallenge>;

// Which continuations an answer may carry.
struct SignInAnswerRules {
  bool allow_email = false;   // register and login
  bool allow_notice = false;  // register only: 202 "verification_required"
};

// Reads one sign-in answer obtained under `boundary`:
// - any status but 202: a token pair, stored as a sign-in against
//   `boundary` (boundary and revision + 1) and returned;
// - 202: the boundary is re-checked, then by "status": the verification
//   notice (none; nothing remembered), "email_verification_required" (the
//   challenge, remembered as an "email" continuation) or "mfa_required"
//   (remembered as "mfa"). Any other continuation, or one the rules do not
//   allow, is core::ValueError kInvalidSignInContinuation.
// A body that does not decode fails before anything is stored.
std::optional<SignInAnswer> complete_sign_in_response(AccountRoutePipeline& pipeline, const Response& response,
                                                      std::uint64_t boundary, SignInAnswerRules rules);

// The same for the steps that never end in the notice or an e-mail
// challenge; a notice is kInvalidSignInContinuation too.
SignInAnswer require_sign_in_answer(std::optional<SignInAnswer> answer);
SignInStep require_sign_in_step(std::optional<SignInAnswer> answer);

}  // namespace elvarin::api
