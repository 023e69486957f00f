// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Content mode, user key and the sealing transitions.
#include "api/routes/key_routes.h"

#include <string>

#include "api/answer_validators.h"
#include "api/client_constants.h"
#include "api/routes/connection_trace.h"
#include "api_errors/problem_errors.h"
#include "api_errors/typed_refusal.h"
#include "core/error.h"
#include "net_port/transport_error.h"

namespace elvarin::api {
namespace {

using core::json::Value;

constexpr std::string_view kContentModePath = "/v1/me/content-mode";
constexpr std::string_view kUserKeyPath = "/v1/keys/user";
constexpr std::string_view kSealObjectsPath = "/v1/me/seal/objects";
constexpr std::string_view kKeyExistsReason = "key_exists";

[[noreturn]] void invalid(std::string_view message) { throw core::ValueError(std::string(message)); }

RequestOptions capped(std::optional<std::uint64_t> boundary) {
  RequestOptions options;
  options.credential_boundary = boundary;
  options.route_cap = JSON_RESPONSE_MAX_BYTES;
  return options;
}

bool is_over_ceiling(const ElvarinAPIError& refusal) {
  return refusal.status() == 502 && refusal.code() == "response_too_large";
}

bool non_empty_text(const Value& object, std::string_view name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

Value user_key_document(const UserKeyRequest& request) {
  const bool any_member = request.key_id || request.public_key || request.wrapped_private_key || request.uak_public_key;
  if (request.document) {
    if (any_member || !request.document->is_object()) invalid(kUserKeyInputForm);
    return *request.document;
  }
  if (!request.key_id || !request.public_key || !request.wrapped_private_key) invalid(kUserKeyInputForm);
  Value document = Value::object();
  document["key_id"] = *request.key_id;
  document["public_key"] = *request.public_key;
  document["wrapped_private_key"] = *request.wrapped_private_key;
  if (request.uak_public_key) document["uak_public_key"] = *request.uak_public_key;
  return document;
}

// Validated the way a mapping entry is, so both forms of a batch meet the
// same rule.
Value seal_object_entry(const Value& entry) {
  try {
    return SealingObject::from_dict(entry).to_dict();
  } catch (const core::ValueError&) {
    invalid(kSealBatchEntry);
  }
}

}  // namespace

Response KeyRoutes::send(std::string_view method, std::string_view path, const RequestOptions& options) {
  return pipeline_.request(method, path, options);
}

void KeyRoutes::require(std::uint64_t boundary) const {
  pipeline_.credential_state().require_boundary(boundary, pipeline_.base_url());
}

Value KeyRoutes::decoded(const Response& response, std::string_view invalid_text) {
  try {
    return pipeline_.json(response);
  } catch (const core::ValueError&) {
    invalid(invalid_text);
  }
}

Value KeyRoutes::fetch_content_mode(Boundary boundary, bool require_account_id) {
  // The host installs its observer after construction: take the one in place now.
  const ContentModeObserver observer = pipeline_.content_mode_observer();
  Response response;
  try {
    response = send("GET", kContentModePath, capped(boundary));
  } catch (const ElvarinAPIError& refusal) {
    if (is_over_ceiling(refusal)) invalid(kInvalidContentModeResponse);
    throw;
  }
  Value body = decoded(response, kInvalidContentModeResponse);
  if (!body.is_object()) invalid(kInvalidContentModeResponse);
  const auto mode = body.find("content_mode");
  const bool known_mode =
      mode != body.end() && mode->is_string() && (*mode == "sealed" || *mode == "sealing" || *mode == "plaintext");
  if (!known_mode || (require_account_id && !non_empty_text(body, "account_id"))) {
    invalid(kInvalidContentModeResponse);
  }
  if (boundary) require(*boundary);
  Value record = optional_sealing_required(body);
  if (observer) observer(record);
  return record;
}

Value KeyRoutes::fetch_user_key(Boundary boundary) {
  ConnectionTrace trace;
  Response response;
  try {
    response = pipeline_.observed_request("GET", kUserKeyPath, capped(boundary), trace);
  } catch (const net::TransportError& failure) {
    // A time-out before the connection was made is a failure to connect,
    // which the key-status reader tells apart from a server that stopped
    // answering.
    if (failure.failure() == net::TransportFailure::kTimeout && trace.never_connected(failure.failure())) {
      throw net::TransportError(net::TransportFailure::kConnect);
    }
    throw;
  }
  Value body = decoded(response, kInvalidUserKeyResponse);
  user_key_record(body);
  if (boundary) require(*boundary);
  return body;
}

Value KeyRoutes::register_user_key(const UserKeyRequest& request, Boundary boundary) {
  RequestOptions options = capped(boundary);
  options.json = user_key_document(request);
  Response response;
  try {
    response = send("POST", kUserKeyPath, options);
  } catch (const ConflictError& conflict) {
    if (conflict.conflict_reason() != kKeyExistsReason) throw;
    // The winning key belongs to the session that asked; a moved one gets nothing.
    if (boundary) require(*boundary);
    throw typed_refusal<KeyExistsError>(conflict);
  }
  if (response.status != 201) invalid(kInvalidUserKeyStatus);
  Value body = decoded(response, kInvalidUserKeyResponse);
  user_key_record(body);
  if (boundary) require(*boundary);
  return body;
}

Value KeyRoutes::sealing_transition(std::string_view path, Boundary boundary) {
  const Response response = send("POST", path, capped(boundary));
  if (response.status != 200) invalid(kInvalidContentModeStatus);
  Value record = content_mode_record(decoded(response, kInvalidContentModeResponse));
  if (boundary) require(*boundary);
  return record;
}

Value KeyRoutes::start_sealing(Boundary boundary) { return sealing_transition("/v1/me/start-sealing", boundary); }

Value KeyRoutes::seal_account(Boundary boundary) { return sealing_transition("/v1/me/seal", boundary); }

SealObjectsResponse KeyRoutes::seal_objects(const Value& batch, Boundary boundary) {
  if (!batch.is_array()) invalid(kSealBatchNotSequence);
  if (batch.empty() || batch.size() > kMaxSealBatchObjects) invalid(kSealBatchSize);
  Value objects = Value::array();
  for (const Value& entry : batch) objects.push_back(seal_object_entry(entry));

  RequestOptions options = capped(boundary);
  options.json = Value::object({{"objects", std::move(objects)}});
  const Response response = send("POST", kSealObjectsPath, options);
  if (response.status != 200) invalid(kInvalidSealObjectsStatus);
  const Value body = decoded(response, kInvalidSealObjects);
  if (!body.is_object()) invalid(kInvalidSealObjects);
  SealObjectsResponse outcomes;
  try {
    outcomes = SealObjectsResponse::from_dict(body);
  } catch (const core::ValueError&) {
    invalid(kInvalidSealObjects);
  }
  if (boundary) require(*boundary);
  return outcomes;
}

SealObjectsResponse KeyRoutes::seal_objects(std::span<const SealingObject> batch, Boundary boundary) {
  Value entries = Value::array();
  for (const SealingObject& object : batch) entries.push_back(object.to_dict());
  return seal_objects(entries, boundary);
}

void KeyRoutes::mark_sealed_v2_ready(Boundary boundary) {
  const Response response = send("POST", "/v1/me/sealed-v2-ready", capped(boundary));
  if (response.status != 204) invalid(kInvalidSealedV2Ready);
  if (boundary) require(*boundary);
}

}  // namespace elvarin::api
