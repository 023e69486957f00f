// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"

namespace elvarin::test_support::fake_backend {

// What the fake service remembers about sign-in and account security:
// challenges, browser flows, two-factor, step-up proofs, preferences,
// policy, devices and their commands. Tests reach into it through with()
// to set an account up or to read what was issued (e-mailed codes,
// browser codes). Thread-safe.
class AuthLedger {
 public:
  enum class RegisterAnswer { kEmailCode, kVerificationLink, kTokens };
  enum class ChallengeKind { kEmail, kMfa, kReauthMfa };

  struct Security {
    bool email_code_sign_in = false;         // login asks for an e-mailed code first
    bool mfa_enrollment_required = false;    // login refused until set up in the browser
    std::optional<std::string> totp_secret;  // two-factor on
    std::int64_t last_totp_step = -1;        // a code of this step or earlier is spent
    std::optional<std::chrono::system_clock::time_point> step_up_until;
  };
  struct Challenge {
    ChallengeKind kind = ChallengeKind::kEmail;
    std::string account_id;
    std::string email_code;  // kEmail only
    std::chrono::system_clock::time_point expires_at;
    bool used = false;
  };
  struct Enrollment {
    std::string account_id;
    std::string secret;
    std::chrono::system_clock::time_point expires_at;
    int attempts_remaining = 5;
  };
  struct BrowserFlow {
    std::string provider;
    std::string redirect_uri;
    std::string code_challenge;
    std::string state;
    std::string code;  // what the provider hands the browser
    std::string account_id;
    bool exchanged = false;
  };
  struct Device {
    std::string device_id;
    std::string account_id;
    std::string platform;
  };
  struct Command {
    std::string id;
    std::string device_id;
    std::string status = "pending";
    std::optional<std::string> acknowledged_at;
  };

  struct Data {
    std::chrono::seconds clock_offset{0};  // moves the fake's clock forward
    RegisterAnswer register_answer = RegisterAnswer::kEmailCode;
    bool step_up_for_removal = true;
    std::map<std::string, Security> security;                 // by account id
    std::map<std::string, Challenge> challenges;              // by challenge id
    std::vector<std::pair<std::string, std::string>> outbox;  // (email, six-digit code) in order sent
    std::vector<std::string> password_resets;                 // emails
    std::map<std::string, Enrollment> enrollments;            // by enrollment id
    std::map<std::string, BrowserFlow> browser_flows;         // by state
    std::map<std::string, core::json::Value> preferences;     // by account id
    std::map<std::string, core::json::Value> policies;        // by account id; unmanaged when missing
    std::map<std::string, Device> devices;                    // by control token
    std::vector<Command> commands;
    std::vector<std::string> revoked_refresh_tokens;
    std::vector<std::string> deleted_accounts;
    std::uint64_t counter = 0;

    std::chrono::system_clock::time_point now() const { return std::chrono::system_clock::now() + clock_offset; }
    std::string next_id(const char* prefix) { return prefix + std::to_string(++counter); }
  };

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(data_);
  }

  // The last code e-mailed to the address, or none.
  std::optional<std::string> last_email_code(const std::string& email);
  // The code the provider would hand the browser for a flow, by its state.
  std::optional<std::string> browser_code(const std::string& state);

 private:
  std::mutex mutex_;
  Data data_;
};

}  // namespace elvarin::test_support::fake_backend
