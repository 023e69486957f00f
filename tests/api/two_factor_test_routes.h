// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/two_factor/two_factor_routes.h"
#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "api_errors/two_factor_errors.h"

namespace elvarin::api {

inline constexpr std::string_view kTestSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
inline const std::string kTestUri =
    "otpauth://totp/Elvarin:ada%40example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Elvarin";

inline TwoFactorStatus make_status(bool enabled, bool pending, bool available = true) {
  return TwoFactorStatus{enabled, pending, available, true, std::nullopt};
}

inline TwoFactorEnrollment make_enrollment(std::string uri = kTestUri, std::string secret = std::string(kTestSecret)) {
  return TwoFactorEnrollment{"enr-1", std::move(secret), std::move(uri), std::nullopt, std::chrono::seconds(600)};
}

[[noreturn]] inline void throw_step_up() { throw StepUpRequiredError("step_up_required", 403); }

[[noreturn]] inline void throw_code_invalid(int attempts) {
  ProblemMembers members;
  members.extensions = core::json::Value::object();
  members.extensions["attempts_remaining"] = attempts;
  throw TwoFactorCodeInvalidError("two_factor_code_invalid", 400, std::nullopt, members);
}

[[noreturn]] inline void throw_offline() { throw ConnectionError("Couldn't reach Elvarin."); }

// Scripted two-factor routes. Each route takes the next scripted answer, or
// its default when the script is empty, and records what it was sent. Only
// the calling thread touches the scripts and the record; `boundary` may move
// from anywhere.
class FakeTwoFactorRoutes : public TwoFactorRoutes {
 public:
  template <class R>
  using Script = std::deque<std::function<R()>>;

  std::atomic<std::uint64_t> boundary{7};
  std::vector<std::string> calls;
  std::vector<std::uint64_t> boundaries;  // the boundary sent with each call

  TwoFactorStatus status = make_status(false, false);
  Script<TwoFactorStatus> status_answers;
  Script<TwoFactorEnrollment> start_answers;
  Script<void> verify_answers;
  Script<void> cancel_answers;
  Script<void> remove_answers;
  Script<PasswordReauthResult> reauth_answers;
  Script<void> mfa_answers;
  // Runs inside every route call, after it is recorded.
  std::function<void(std::string_view route)> during;

  std::uint64_t credential_boundary() const override { return boundary.load(); }

  TwoFactorStatus two_factor_status(std::uint64_t b) override {
    record("status", b);
    return next(status_answers, [this] { return status; });
  }
  TwoFactorEnrollment start_two_factor_enrollment(std::uint64_t b) override {
    record("start", b);
    return next(start_answers, [] { return make_enrollment(); });
  }
  void verify_two_factor_enrollment(std::string_view id, std::string_view code, std::uint64_t b) override {
    record("verify " + std::string(id) + " " + std::string(code), b);
    next(verify_answers, [] {});
  }
  void cancel_two_factor_enrollment(std::uint64_t b) override {
    record("cancel", b);
    next(cancel_answers, [] {});
  }
  void remove_two_factor(std::uint64_t b) override {
    record("remove", b);
    next(remove_answers, [] {});
  }
  PasswordReauthResult reauthenticate(std::string_view password, std::uint64_t b) override {
    record("reauthenticate " + std::string(password), b);
    return next(reauth_answers, [] { return PasswordReauthResult{}; });
  }
  void complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code, std::uint64_t b) override {
    record("mfa " + std::string(challenge_id) + " " + std::string(code), b);
    next(mfa_answers, [] {});
  }

 private:
  void record(std::string call, std::uint64_t b) {
    calls.push_back(call);
    boundaries.push_back(b);
    if (during) during(calls.back());
  }

  template <class R, class D>
  static R next(Script<R>& script, D fallback) {
    if (script.empty()) return fallback();
    auto answer = std::move(script.front());
    script.pop_front();
    return answer();
  }
};

// Runs `action` and checks it fails with exactly type E (by its type token)
// and message `what`.
template <class E, class F>
void expect_failure(F&& action, std::string_view token, std::string_view what) {
  try {
    action();
    ADD_FAILURE() << "no failure; expected " << what;
  } catch (const E& error) {
    EXPECT_EQ(error.type_token(), token);
    EXPECT_EQ(std::string_view(error.what()), what);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "unexpected failure: " << error.what();
  }
}

template <class F>
void expect_flow_ended(F&& action) {
  try {
    action();
    ADD_FAILURE() << "no failure; expected the flow to have ended";
  } catch (const UnauthorizedError& error) {
    EXPECT_EQ(error.type_token(), "UnauthorizedError");
    EXPECT_EQ(error.code(), "unauthorized");
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(error.detail(), "Two-factor flow ended.");
  } catch (const std::exception& error) {
    ADD_FAILURE() << "unexpected failure: " << error.what();
  }
}

inline PasswordReauthResult mfa_challenge(std::string id = "ch-1") {
  return PasswordReauthResult{MFAChallenge{"mfa_required", std::move(id), "totp", std::chrono::seconds(300)}};
}

}  // namespace elvarin::api
