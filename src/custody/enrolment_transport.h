// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string>

#include "api/routes/key_routes.h"
#include "core/json/json.h"
#include "custody/enrolment.h"

namespace elvarin::custody {

inline constexpr std::string_view kInvalidCanonicalUserKey = "Invalid canonical user key.";

// The body of the key registration: key_id, public_key and uak_public_key
// (unpadded base64url of their 32 bytes) and wrapped_private_key (the
// registration blob, unchanged).
api::UserKeyRequest registration_body(const RegistrationRequest& request);

// The canonical record read from a GET /v1/keys/user body for `account_id`
// (the body carries no account): user_id from the body or else the account,
// key_id and wrapped_private_key as they stand, public_key strict base64url,
// uak_public_key text of exactly 32 bytes. Any other shape is
// core::ValueError kInvalidCanonicalUserKey.
CanonicalUserKey canonical_user_key(const core::json::Value& body, const std::string& account_id);

// The enrolment's two server calls over the user-key routes, fenced to the
// given boundaries. Thread: the routes' thread; the routes must outlive it.
class KeyRoutesEnrolmentTransport final : public EnrolmentTransport {
 public:
  KeyRoutesEnrolmentTransport(api::KeyRoutes& routes, std::string account_id)
      : routes_(routes), account_id_(std::move(account_id)) {}

  void register_user_key(const RegistrationRequest& request) override;
  CanonicalUserKey user_key(std::uint64_t boundary) override;

 private:
  api::KeyRoutes& routes_;
  std::string account_id_;
};

}  // namespace elvarin::custody
