// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Billing, preferences, policy, devices, device control and account deletion.
#include <fmt/format.h>

#include "elvarin/build_settings.h"
#include "support/fake_backend/auth_route_support.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend::auth_support {
namespace {

// Serves billing, preferences, policy, device registration and control, and account deletion. The
// account routes find their caller by bearer token; poll and acknowledge use the control token
// that register_device() issued. Account data comes from the AccountStore, while preferences,
// policies, devices and commands live in its AuthLedger and are reached inside with(), whose
// lambda also builds most of the answers. Handlers carry on straight after refuse_request(), so
// they depend on it not returning. This policy is the answer for an account that has none stored.
core::json::Value default_policy() {
  core::json::Value policy = core::json::Value::object();
  policy["sso_required"] = false;
  policy["mfa_required"] = false;
  policy["allow_export"] = true;
  policy["require_app_lock"] = false;
  policy["external_sharing"] = "anyone";
  policy["participant_notification_required"] = false;
  policy["transcript_retention_days"] = nullptr;
  policy["notes_retention_days"] = nullptr;
  policy["trash_retention_days"] = 30;
  policy["offline_access_days"] = 30;
  policy["customer_content_training_allowed"] = false;
  policy["updated_at"] = "2025-01-02T03:04:05+00:00";
  core::json::Value effective = core::json::Value::object();
  // The unmanaged answer names no organization, so the id and name below are null; the rules
  // themselves sit one level down under "policy".
  effective["managed"] = false;
  effective["policy"] = policy;
  effective["organization_id"] = nullptr;
  effective["organization_name"] = nullptr;
  return effective;
}

// Takes just the plan and the two minute counts from the account. The rest is fixed, so
// can_start_session stays true even when the used minutes reach the allowance.
RouteResponse billing(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const FakeAccount account = *request.state.accounts().account(account_id);
  core::json::Value offer = core::json::Value::object();
  offer["plan_key"] = "pro";
  offer["label"] = "Pro";
  offer["minutes"] = 600;
  offer["price_display"] = "$20/mo";
  offer["fair_use"] = false;
  offer["apple_product_id"] = nullptr;
  offer["current"] = account.plan == "pro";
  core::json::Value answer = core::json::Value::object();
  answer["plan_key"] = account.plan;
  answer["plan_label"] = "Pro";
  answer["source"] = "stripe";
  answer["allowance_minutes"] = account.minutes_included;
  answer["used_minutes"] = account.minutes_used;
  answer["period_start"] = "2025-01-01T00:00:00+00:00";
  answer["period_end"] = "2025-02-01T00:00:00+00:00";
  answer["enforcement"] = "hard";
  answer["purchasable"] = true;
  answer["comp"] = false;
  answer["can_start_session"] = true;
  answer["grace_until"] = nullptr;
  answer["rails"] = core::json::Value::object({{"stripe", nullptr}, {"apple", nullptr}});
  answer["offers"] = core::json::Value::array({offer});
  return json_response(200, answer);
}

// The kind picks the body rule and also becomes the first label of the link's host. A checkout
// must name a plan, whose key starts the link id; a portal request must have an empty body, so its
// id is the generated part alone.
RouteResponse billing_link(const RouteRequest& request, std::string_view kind) {
  const std::string account_id = request.state.require_bearer(request);
  std::string link_id;
  if (kind == "checkout") {
    const core::json::Value body = exact_body(request, {"plan_key"});
    link_id = text(body, "plan_key");
  } else if (!request.request.body.empty()) {
    refuse_request("The portal takes no body.");
  }
  link_id += request.state.accounts().auth().with([](AuthLedger::Data& data) { return data.next_id("-"); });
  core::json::Value answer = core::json::Value::object();
  answer["url"] = fmt::format("https://{}.{}/session/{}", kind, build::kPaymentProviderDomain, link_id);
  return json_response(200, answer);
}

// A first read stores the defaults as well as answering them, so later reads return the same
// record until an update replaces it.
RouteResponse preferences(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    // try_emplace leaves an existing entry alone; a new one starts out empty and must be filled
    // before it is answered.
    auto [entry, inserted] = data.preferences.try_emplace(account_id);
    if (inserted) {
      entry->second = core::json::Value::object({{"language", "auto"},
                                                 {"vocabulary", core::json::Value::array()},
                                                 {"updated_at", "2025-01-02T03:04:05+00:00"}});
    }
    return json_response(200, entry->second);
  });
}

// Replaces the whole record and does not merge: the old language and vocabulary are both gone
// afterwards. Checking is finished before the ledger is touched, so a refused request leaves the
// stored preferences as they were.
RouteResponse update_preferences(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = exact_body(request, {"language", "vocabulary"});
  // The body is const, so [] cannot add a missing member; exact_body() has to have made sure that
  // both names are there.
  const core::json::Value& language = body["language"];
  const core::json::Value& vocabulary = body["vocabulary"];
  // Null is a legal language and is stored as null. A vocabulary of 100 terms passes and one of
  // 101 is refused; an empty list is fine.
  if (!(language.is_null() || language.is_string()) || !vocabulary.is_array() || vocabulary.size() > 100) {
    refuse_request("The preferences are not acceptable.");
  }
  for (const auto& term : vocabulary) {
    // The type test must come first, since get_ref() may be used on a text value only.
    if (!term.is_string() || term.get_ref<const std::string&>().empty()) refuse_request("A term is not acceptable.");
  }
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    core::json::Value stored =
        core::json::Value::object({{"language", language}, {"vocabulary", vocabulary}, {"updated_at", service_now()}});
    data.preferences[account_id] = stored;
    return json_response(200, stored);
  });
}

RouteResponse policy(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    // Looks up without inserting, unlike preferences(), so reading the default leaves nothing
    // behind and a policy stored later takes effect at the next read.
    const auto found = data.policies.find(account_id);
    return json_response(200, found == data.policies.end() ? default_policy() : found->second);
  });
}

// Registering the same device_id again adds another token and leaves the earlier one working, as
// nothing here removes old entries.
RouteResponse register_device(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = exact_body(request, {"device_id", "platform", "name", "app_version"});
  const std::string device_id = text(body, "device_id");
  const std::string platform = text(body, "platform");
  // The names are compared exactly, so "Windows" is refused.
  if (platform != "windows" && platform != "macos") refuse_request("Unknown platform.");
  for (const char* member : {"name", "app_version"}) {
    if (!body[member].is_null() && !body[member].is_string()) refuse_request("A member must be text or null.");
  }
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    const std::string token = data.next_id("device-control-");
    // Keyed by token and not by device id, because require_device() has nothing but the token to
    // search with.
    data.devices[token] = AuthLedger::Device{device_id, account_id, platform};
    core::json::Value answer = core::json::Value::object();
    answer["device_id"] = device_id;
    answer["control_token"] = token;
    answer["registered_at"] = service_now();
    return json_response(200, answer);
  });
}

// The device of "Authorization: Device <token>", or 403 "forbidden".
AuthLedger::Device require_device(const RouteRequest& request, AuthLedger::Data& data) {
  constexpr std::string_view kScheme = "Device ";
  const std::string authorization = request.request.header("Authorization");
  if (request.request.header_count("Authorization") == 1 && authorization.starts_with(kScheme)) {
    // Searches the data passed in by a caller that is already inside with(), so the device and the
    // commands it then reads come from the same visit to the ledger.
    const auto found = data.devices.find(authorization.substr(kScheme.size()));
    if (found != data.devices.end()) return found->second;
  }
  // A missing or repeated header, another scheme such as Bearer, and an unknown token all end here
  // with the same 403.
  throw RouteAnswer(problem_response(403, "forbidden", "Forbidden", "The device credential is not valid."));
}

// Id, device, status and acknowledgement time come from the command; type, reason and the other
// times are fixed. The expiry is just text in the answer: nothing here compares it with a clock.
core::json::Value command_json(const AuthLedger::Command& command) {
  core::json::Value out = core::json::Value::object();
  out["id"] = command.id;
  out["device_id"] = command.device_id;
  out["type"] = "remote_wipe";
  out["status"] = command.status;
  out["reason"] = "";
  out["created_at"] = "2025-01-02T03:04:05+00:00";
  out["expires_at"] = "2099-01-02T03:04:05+00:00";
  // Stays null until acknowledge() sets the time, so the member is present in both cases.
  out["acknowledged_at"] = command.acknowledged_at ? core::json::Value(*command.acknowledged_at) : nullptr;
  return out;
}

RouteResponse poll(const RouteRequest& request) {
  // Checked before the credential, so a poll with a body is refused for the body even if its token
  // is unknown.
  if (!request.request.body.empty()) refuse_request("The poll takes no body.");
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    const AuthLedger::Device device = require_device(request, data);
    core::json::Value commands = core::json::Value::array();
    for (const auto& command : data.commands) {
      // Polling does not change the status, so a pending command is handed out again at each poll
      // until it is acknowledged. The match is by device id, so a device registered twice sees the
      // same commands under either token.
      if (command.device_id == device.device_id && command.status == "pending")
        commands.push_back(command_json(command));
    }
    return json_response(200, core::json::Value::object({{"commands", commands}, {"next_poll_seconds", 300}}));
  });
}

RouteResponse acknowledge(const RouteRequest& request) {
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    const AuthLedger::Device device = require_device(request, data);
    for (auto& command : data.commands) {
      // Another device's command is skipped like one with a different id, so both end in the 404
      // below. The status is not looked at: acknowledging twice answers 200 again, with a newer
      // time.
      if (command.id != request.param("command_id") || command.device_id != device.device_id) continue;
      command.status = "acknowledged";
      command.acknowledged_at = service_now();
      return json_response(200, command_json(command));
    }
    return problem_response(404, "not_found", "Not found", "No such command.");
  });
}

// The account id is taken from the token first, because remove_account() drops the tokens too and
// a repeat of this request no longer finds its bearer. The ledger keeps the id after the account
// is gone.
RouteResponse delete_account(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  request.state.accounts().remove_account(account_id);
  request.state.accounts().auth().with([&](AuthLedger::Data& data) { data.deleted_accounts.push_back(account_id); });
  return empty_response(204);
}

}  // namespace

void add_account_settings_routes(RouteTable& routes) {
  routes.add("GET", "/v1/billing", billing);
  // A handler receives the request alone, so these two lambdas supply the kind that tells the
  // shared function which link to build.
  routes.add("POST", "/v1/billing/checkout", [](const RouteRequest& r) { return billing_link(r, "checkout"); });
  routes.add("POST", "/v1/billing/portal", [](const RouteRequest& r) { return billing_link(r, "portal"); });
  routes.add("GET", "/v1/preferences", preferences);
  routes.add("PATCH", "/v1/preferences", update_preferences);
  routes.add("GET", "/v1/policy", policy);
  routes.add("POST", "/v1/devices/register", register_device);
  routes.add("POST", "/v1/device-control/poll", poll);
  routes.add("POST", "/v1/device-control/commands/{command_id}/ack", acknowledge);
  routes.add("DELETE", "/v1/account", delete_account);
}

}  // namespace elvarin::test_support::fake_backend::auth_support
