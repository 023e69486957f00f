// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The recovery-copy routes and their one step-up retry.
#include <cxxabi.h>

#include <chrono>
#include <exception>
#include <string>
#include <type_traits>

#include "api/client_constants.h"
#include "api/routes/auth_secret_wipe.h"
#include "api/routes/key_routes.h"
#include "api/wire/field_decoders.h"
#include "api_errors/problem_errors.h"
#include "api_errors/recovery_errors.h"
#include "core/error.h"
#include "core/gui_thread.h"

namespace elvarin::api {
namespace {

using core::json::Value;

constexpr std::string_view kRecoveryCopyPath = "/v1/me/recovery-copy";
constexpr std::string_view kInvalidAuthorityStatus = "Invalid recovery authority response status.";
constexpr std::string_view kInvalidRecoveryCopyStatus = "Invalid recovery-copy response status.";
constexpr std::string_view kInvalidGeneration = "Invalid recovery-copy generation.";

[[noreturn]] void invalid(std::string_view message) { throw core::ValueError(std::string(message)); }

// A programming error, kept apart so the recovery reduction lets it through.
ELVARIN_DEFINE_ERROR(StepUpOnGuiThread, core::RuntimeError, "RuntimeError");

RequestOptions capped(std::optional<std::uint64_t> boundary) {
  RequestOptions options;
  options.credential_boundary = boundary;
  options.route_cap = JSON_RESPONSE_MAX_BYTES;
  return options;
}

// One recovery-copy route inside the recovery reduction.
template <class Route>
auto at_recovery_boundary(Route&& route) -> std::invoke_result_t<Route&&> {
  std::exception_ptr programming_error;
  try {
    return recovery_errors_safe([&]() -> std::invoke_result_t<Route&&> {
      try {
        return std::forward<Route>(route)();
      } catch (const StepUpOnGuiThread&) {
        programming_error = std::current_exception();
        throw;
      }
    });
  } catch (...) {
    if (programming_error) std::rethrow_exception(programming_error);
    throw;
  }
}

}  // namespace

std::int64_t KeyRoutes::monotonic_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now().time_since_epoch()).count();
}

std::string KeyRoutes::recovery_account_id(std::uint64_t boundary) {
  const Response response = send("GET", "/v1/me", capped(boundary));
  if (response.status != 200) throw stale_session_refusal();
  const Value body = pipeline_.json(response);
  require(boundary);
  const Value* id = body.is_object() ? wire::member(body, "id") : nullptr;
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) throw stale_session_refusal();
  return id->get<std::string>();
}

Response KeyRoutes::recovery_copy_step_up(Boundary given, const Attempt& attempt) {
  const std::int64_t started = monotonic_ns();
  const std::shared_ptr<ReauthenticationCoordinator> coordinator = pipeline_.reauthentication();
  const bool may_step_up = given.has_value() && coordinator != nullptr;
  std::string account_id;
  if (may_step_up) account_id = recovery_account_id(*given);

  APIErrorPtr refusal;
  try {
    return attempt();
  } catch (const StepUpRequiredError& step_up) {
    if (!may_step_up || step_up.status() != 403) throw;
    refusal = step_up.clone();
  }
  // The prompt needs the GUI thread: waiting for it there never ends.
  if (core::is_gui_thread()) throw StepUpOnGuiThread(std::string(kStepUpOnGuiThread));
  {
    StepUpHold hold = pipeline_.credential_state().hold_step_up();
    require(*given);
    // A step-up completed since this write began already answers for it.
    if (hold.last_completed_ns() <= started) {
      bool done = false;
      try {
        done = coordinator->reauthenticate();
      } catch (const abi::__forced_unwind&) {
        throw;
      } catch (...) {
        APIErrorPtr first = refusal->clone();
        first->set_cause(std::current_exception());
        first->raise();
      }
      if (!done) refusal->raise();
      require(*given);
      hold.record_completed(monotonic_ns());
    }
    require(*given);
    if (recovery_account_id(*given) != account_id) throw stale_session_refusal();
  }
  return attempt();
}

Value KeyRoutes::recovery_authority() {
  return at_recovery_boundary([&] {
    RequestOptions options = capped(std::nullopt);
    options.authenticated = false;
    const Response response = send("GET", "/v1/recovery-copy/authority", options);
    if (response.status != 200) invalid(kInvalidAuthorityStatus);
    return pipeline_.json(response);
  });
}

Value KeyRoutes::recovery_copy_status(Boundary boundary) {
  return at_recovery_boundary([&] {
    const Response response = send("GET", kRecoveryCopyPath, capped(boundary));
    if (response.status != 200) invalid(kInvalidRecoveryCopyStatus);
    Value status = pipeline_.json(response);
    if (boundary) require(*boundary);
    return status;
  });
}

Value KeyRoutes::put_recovery_copy(std::string_view body, std::string_view idempotency_key, Boundary boundary) {
  return at_recovery_boundary([&] {
    // The body holds the wrapped key and its consent: our copy is wiped.
    AuthSecretWipe wipe;
    RequestOptions& options = wipe.keep(capped(boundary));
    options.content = std::string(body);
    options.headers.push_back({"Content-Type", "application/json"});
    options.headers.push_back({"Idempotency-Key", std::string(idempotency_key)});
    const Response response = recovery_copy_step_up(boundary, [&] { return send("POST", kRecoveryCopyPath, options); });
    if (response.status != 200) invalid(kInvalidRecoveryCopyStatus);
    Value answer = pipeline_.json(response);
    if (boundary) require(*boundary);
    return answer;
  });
}

void KeyRoutes::revoke_recovery_copy(std::int64_t generation, std::string_view idempotency_key, Boundary boundary) {
  at_recovery_boundary([&] {
    if (generation < 0) invalid(kInvalidGeneration);
    RequestOptions options = capped(boundary);
    options.headers.push_back({"Elvarin-Custody-Generation", std::to_string(generation)});
    options.headers.push_back({"Idempotency-Key", std::string(idempotency_key)});
    const Response response =
        recovery_copy_step_up(boundary, [&] { return send("DELETE", kRecoveryCopyPath, options); });
    if (response.status != 204) invalid(kInvalidRecoveryCopyStatus);
    if (boundary) require(*boundary);
  });
}

}  // namespace elvarin::api
