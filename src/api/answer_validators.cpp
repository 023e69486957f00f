// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/answer_validators.h"

#include <cmath>
#include <string>

#include "api_errors/client_refusals.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

using core::json::Value;

bool non_empty_text(const Value& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

[[noreturn]] void invalid(std::string_view message) { throw core::ValueError(std::string(message)); }

}  // namespace

const Value& plaintext_read_body(const Value& body) {
  if (!body.is_object()) return body;
  const auto it = body.find("representation");
  if (it == body.end() || it->is_null() || (it->is_string() && *it == "plaintext")) return body;
  throw ContentSealedError("content_sealed", 409, std::string(kSealedContentDetail));
}

const Value& user_key_record(const Value& body) {
  if (!body.is_object() || !non_empty_text(body, "key_id") || !non_empty_text(body, "public_key")) {
    invalid(kInvalidUserKeyResponse);
  }
  const auto revision = body.find("recovery_revision");
  const auto wrapped = body.find("wrapped_private_key");
  if (revision == body.end() || !revision->is_number_integer() || wrapped == body.end() || !wrapped->is_object()) {
    invalid(kInvalidUserKeyResponse);
  }
  return body;
}

Value content_mode_record(const Value& body) {
  if (!body.is_object()) invalid(kInvalidContentModeResponse);
  const auto mode = body.find("content_mode");
  const bool known_mode =
      mode != body.end() && mode->is_string() && (*mode == "sealed" || *mode == "sealing" || *mode == "plaintext");
  if (!known_mode || !non_empty_text(body, "account_id")) invalid(kInvalidContentModeResponse);
  return optional_sealing_required(body);
}

Value optional_sealing_required(const Value& object) {
  if (!object.is_object()) invalid(kInvalidContentModeResponse);
  Value copy = object;
  const auto it = copy.find("sealing_required");
  if (it == copy.end()) {
    copy["sealing_required"] = nullptr;
  } else if (!it->is_null() && !it->is_boolean()) {
    invalid(kInvalidContentModeResponse);
  }
  return copy;
}

double nonnegative_response_number(const Value& value, std::string_view label) {
  if (value.is_number()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && number >= 0) return number;
  }
  throw core::ValueError("Server returned an invalid " + std::string(label) + ".");
}

}  // namespace elvarin::api
