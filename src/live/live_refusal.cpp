// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_refusal.h"

#include <array>
#include <string>

#include "api/strict_json.h"
#include "api_errors/client_refusals.h"
#include "api_errors/from_problem.h"
#include "api_errors/problem_errors.h"
#include "api_errors/sealed_refusals.h"
#include "api_errors/typed_refusal.h"
#include "net/websocket_error.h"

namespace elvarin::live {
namespace {

constexpr std::array<std::string_view, 3> kCaptionTypes = {"partial", "final", "revision"};
constexpr std::array<std::string_view, 3> kCaptionRefusalCodes = {"conflict", "content_sealed", "sealing_incomplete"};

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& set) {
  for (const std::string_view item : set) {
    if (item == value) return true;
  }
  return false;
}

const std::string* text_member(const core::json::Value& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

const core::json::Value& problem_document(const core::json::Value& value) {
  for (const char* name : {"problem", "error"}) {
    const auto found = value.find(name);
    if (found != value.end() && found->is_object()) return *found;
  }
  return value;
}

// The close reason as a document, when it is one.
std::optional<core::json::Value> reason_document(const std::string& reason) {
  if (reason == "content_sealed" || reason == "sealing_incomplete") {
    core::json::Value document = core::json::Value::object();
    document["code"] = reason;
    return document;
  }
  if (!reason.empty() && reason.front() == '{') {
    try {
      return api::strict_json_value(reason, static_cast<long long>(api::MAX_LIVE_EVENT_BYTES));
    } catch (const core::ValueError&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

api::APIErrorPtr live_refusal(const core::json::Value& value, std::uint64_t boundary, api::ElvarinClient& client) {
  if (!value.is_object()) return nullptr;
  const core::json::Value& document = problem_document(value);
  const std::string* code = text_member(document, "code");
  if (code == nullptr || code->empty()) return nullptr;
  if (const std::string* type = text_member(value, "type");
      type != nullptr && one_of(*type, kCaptionTypes) && !one_of(*code, kCaptionRefusalCodes)) {
    return nullptr;
  }
  const api::APIErrorPtr error = api::from_problem(document, 409);
  if (*code == "sealing_not_started") {
    std::optional<std::string> reason;
    if (const std::string* text = text_member(document, "reason")) reason = *text;
    client.notify_sealing_refusal(boundary, reason);
  }
  if (const auto* conflict = dynamic_cast<const api::ConflictError*>(error.get());
      conflict != nullptr && conflict->conflict_reason() == "client_upgrade_required") {
    api::APIErrorPtr routed = client.route_refusal(*error, kLiveRoutePath, boundary);
    if (dynamic_cast<const api::UpgradeRequiredError*>(routed.get()) != nullptr ||
        dynamic_cast<const api::SealedV2NotReadyError*>(routed.get()) != nullptr) {
      return routed;
    }
  }
  return std::make_unique<api::LiveStreamRefusal>(api::typed_refusal<api::LiveStreamRefusal>(*error));
}

api::APIErrorPtr live_close_refusal(const std::exception_ptr& failure, std::uint64_t boundary,
                                    api::ElvarinClient& client) {
  if (!failure) return nullptr;
  try {
    std::rethrow_exception(failure);
  } catch (const net::WebSocketClosedError& closed) {
    for (const auto* frame : {&closed.close_received(), &closed.close_sent()}) {
      const std::string reason = frame->has_value() ? (*frame)->reason : std::string();
      if (const std::optional<core::json::Value> document = reason_document(reason)) {
        if (api::APIErrorPtr refusal = live_refusal(*document, boundary, client)) return refusal;
      }
    }
  } catch (...) {
    // Any other failure carries no refusal document.
  }
  return nullptr;
}

std::optional<core::json::Value> handshake_problem_document(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const net::WebSocketHandshakeError& refused) {
    const std::string& body = refused.response().body;
    if (body.empty()) return std::nullopt;
    try {
      return api::strict_json_value(body, static_cast<long long>(api::MAX_RESPONSE_BYTES));
    } catch (const core::ValueError&) {
      return std::nullopt;
    }
  } catch (...) {
    // Any other failure carries no problem document.
  }
  return std::nullopt;
}

}  // namespace elvarin::live
