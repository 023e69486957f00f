// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/enrolment_transport.h"

#include <optional>

#include "core/error.h"
#include "crypto/base64url.h"

namespace elvarin::custody {
namespace {

using core::json::Value;

// Translates between the enrolment's key structs and the JSON bodies of the user-key routes.
// Outgoing keys become base64url text; incoming bodies are checked member by member, and a wrong
// shape ends in invalid(), so a caller gets a filled CanonicalUserKey or an exception. The
// transport methods join these translations to the route calls and pass the credential boundary
// through.
[[noreturn]] void invalid() { throw core::ValueError(std::string(kInvalidCanonicalUserKey)); }

const Value& member(const Value& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end()) invalid();
  return *found;
}

std::string text_member(const Value& body, const char* name) {
  const Value& value = member(body, name);
  if (!value.is_string()) invalid();
  return value.get<std::string>();
}

std::vector<std::byte> key_bytes(const Value& body, const char* name, bool exactly_32) {
  const std::optional<security::SecureBytes> decoded = crypto::decode_base64url(text_member(body, name));
  // With exactly_32 false the decoded length is not checked: a 31-byte public_key is returned as
  // it stands, while a 31-byte uak_public_key is refused.
  if (!decoded || (exactly_32 && decoded->size() != 32)) invalid();
  return {decoded->bytes().begin(), decoded->bytes().end()};
}

}  // namespace

api::UserKeyRequest registration_body(const RegistrationRequest& request) {
  api::UserKeyRequest body;
  body.key_id = request.key_id;
  body.public_key = crypto::encode_base64url(request.public_key);
  body.uak_public_key = crypto::encode_base64url(request.uak_public_key);
  body.wrapped_private_key = request.recovery_blob;
  return body;
}

CanonicalUserKey canonical_user_key(const Value& body, const std::string& account_id) {
  if (!body.is_object()) invalid();
  CanonicalUserKey key;
  key.account_id = account_id;
  const auto user = body.find("user_id");
  // Only an absent user_id falls back to the account; one that is present as null or a number is
  // refused, not replaced.
  if (user == body.end()) {
    key.user_id = account_id;
  } else {
    if (!user->is_string()) invalid();
    key.user_id = user->get<std::string>();
  }
  key.key_id = text_member(body, "key_id");
  key.public_key = key_bytes(body, "public_key", false);
  key.uak_public_key = key_bytes(body, "uak_public_key", true);
  // Accepted as any JSON type, null included; only a missing member is refused here.
  key.recovery_blob = member(body, "wrapped_private_key");
  return key;
}

void KeyRoutesEnrolmentTransport::register_user_key(const RegistrationRequest& request) {
  routes_.register_user_key(registration_body(request), request.credential_boundary);
}

CanonicalUserKey KeyRoutesEnrolmentTransport::user_key(std::uint64_t boundary) {
  return canonical_user_key(routes_.fetch_user_key(boundary), account_id_);
}

}  // namespace elvarin::custody
