// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/sign_in_records.h"

#include <fmt/format.h>

#include <ostream>

#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

TokenPair TokenPair::from_dict(const Value& value) {
  const Value& object = response_object(value);
  TokenPair out;
  out.access_token = required_string(member(object, "access_token"), "access_token");
  out.refresh_token = required_string(member(object, "refresh_token"), "refresh_token");
  out.expires_in = std::chrono::seconds{bounded_int(member(object, "expires_in"), 1)};
  return out;
}

Value TokenPair::to_dict() const {
  Value out = Value::object();
  out["access_token"] = access_token;
  out["refresh_token"] = refresh_token;
  out["expires_in"] = expires_in.count();
  return out;
}

std::string TokenPair::repr() const {
  return fmt::format("TokenPair(access_token='***', refresh_token='***', expires_in={})", expires_in.count());
}

MFAChallenge MFAChallenge::from_dict(const Value& value) {
  const Value& object = response_object(value);
  MFAChallenge out;
  out.status = required_string(member(object, "status"), "status");
  out.challenge_id = required_string(member(object, "challenge_id"), "challenge_id");
  out.factor_type = required_string(member(object, "factor_type"), "factor_type");
  if (has_surrounding_whitespace(out.challenge_id)) {
    throw core::ValueError("challenge_id must not contain surrounding whitespace.");
  }
  if (out.status != "mfa_required" || out.factor_type != "totp") {
    throw core::ValueError("MFA response has an unsupported challenge type.");
  }
  out.expires_in = std::chrono::seconds{bounded_int(member(object, "expires_in"), 1)};
  return out;
}

std::string MFAChallenge::repr() const {
  return fmt::format("MFAChallenge(challenge_id='***', factor_type='{}', expires_in={})", factor_type,
                     expires_in.count());
}

EmailVerificationChallenge EmailVerificationChallenge::from_dict(const Value& value) {
  const Value& object = response_object(value);
  EmailVerificationChallenge out;
  out.challenge_id = required_string(member(object, "challenge_id"), "challenge_id");
  out.status = required_string(member(object, "status"), "status");
  out.factor_type = required_string(member(object, "factor_type"), "factor_type");
  if (out.status != "email_verification_required" || out.factor_type != "email_otp") {
    throw core::ValueError("Email verification response has an unsupported type.");
  }
  out.expires_in = std::chrono::seconds{bounded_int(member(object, "expires_in"), 1)};
  out.detail = str_or_none(member(object, "detail"));
  return out;
}

std::string EmailVerificationChallenge::repr() const {
  return fmt::format("EmailVerificationChallenge(challenge_id='***', factor_type='{}', expires_in={})", factor_type,
                     expires_in.count());
}

BrowserAuthStart BrowserAuthStart::from_dict(const Value& value) {
  const Value& object = response_object(value);
  const auto text = [&](std::string_view key, const char* message) {
    const Value* v = member(object, key);
    if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) {
      throw core::ValueError(message);
    }
    return v->get<std::string>();
  };
  BrowserAuthStart out;
  out.authorization_url = text("authorization_url", "Browser authentication response has no authorization URL.");
  out.state = text("state", "Browser authentication response has no state.");
  const Value* lifetime = member(object, "expires_in");
  const auto seconds = lifetime == nullptr ? std::nullopt : integer_value(*lifetime);
  if (!seconds || *seconds <= 0) throw core::ValueError("Browser authentication response has an invalid lifetime.");
  out.expires_in = std::chrono::seconds{*seconds};
  return out;
}

std::ostream& operator<<(std::ostream& out, const TokenPair& record) { return out << record.repr(); }
std::ostream& operator<<(std::ostream& out, const MFAChallenge& record) { return out << record.repr(); }
std::ostream& operator<<(std::ostream& out, const EmailVerificationChallenge& record) { return out << record.repr(); }

}  // namespace elvarin::api
