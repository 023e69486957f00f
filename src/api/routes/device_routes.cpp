// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/device_routes.h"

#include "api/client_constants.h"
#include "api/request_helpers.h"
#include "api/routes/auth_secret_wipe.h"

namespace elvarin::api {
namespace {

core::json::Value text_or_null(std::optional<std::string_view> value) {
  return value ? core::json::Value(std::string(*value)) : core::json::Value(nullptr);
}

}  // namespace

DeviceRegistration DeviceRoutes::register_device(std::string_view device_id, std::optional<std::string_view> name,
                                                 std::optional<std::string_view> app_version) {
  RequestOptions options;
  core::json::Value body = core::json::Value::object();
  body["device_id"] = std::string(device_id);
  body["platform"] = std::string(kClientPlatform);
  body["name"] = text_or_null(name);
  body["app_version"] = text_or_null(app_version);
  options.json = std::move(body);
  AuthSecretWipe wipe;
  const Response& response = wipe.keep(pipeline_.request("POST", "/v1/devices/register", options));
  const core::json::Value& answer = wipe.keep(pipeline_.json(response));
  return DeviceRegistration::from_dict(answer);
}

core::json::Value DeviceRoutes::device_request(const DeviceCredential& credential, std::string_view path) {
  AuthSecretWipe wipe;
  RequestOptions& options = wipe.keep(RequestOptions{});
  options.authenticated = false;
  options.headers.push_back(net::HttpHeader{"Authorization", "Device " + credential.control_token()});
  return pipeline_.json(pipeline_.request("POST", path, options));
}

DeviceControlPoll DeviceRoutes::poll_device_control(const DeviceCredential& credential) {
  return DeviceControlPoll::from_dict(device_request(credential, "/v1/device-control/poll"));
}

DeviceCommand DeviceRoutes::acknowledge_device_command(const DeviceCredential& credential,
                                                       std::string_view command_id) {
  const std::string path = "/v1/device-control/commands/" + path_segment(command_id, "command_id") + "/ack";
  return DeviceCommand::from_dict(device_request(credential, path));
}

}  // namespace elvarin::api
