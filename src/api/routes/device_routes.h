// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

#include "api/routes/account_route_pipeline.h"
#include "api/session/device_credential.h"
#include "api/wire/device_records.h"

namespace elvarin::api {

// Device registration (bearer) and device control. The control routes
// carry "Authorization: Device <control token>" and no bearer token, so
// they keep working after the user's session has ended; what a command
// means (a remote wipe erases before it is acknowledged) is the sync
// pass's business, not this class's.
//
// Thread: the pipeline's thread. Backend refusals are the pipeline's.
class DeviceRoutes {
 public:
  explicit DeviceRoutes(AccountRoutePipeline& pipeline) : pipeline_(pipeline) {}

  // POST /v1/devices/register with this build's platform; an absent name
  // or version is sent as null.
  DeviceRegistration register_device(std::string_view device_id, std::optional<std::string_view> name = std::nullopt,
                                     std::optional<std::string_view> app_version = std::nullopt);
  // POST /v1/device-control/poll.
  DeviceControlPoll poll_device_control(const DeviceCredential& credential);
  // POST /v1/device-control/commands/{command_id}/ack.
  DeviceCommand acknowledge_device_command(const DeviceCredential& credential, std::string_view command_id);

 private:
  core::json::Value device_request(const DeviceCredential& credential, std::string_view path);

  AccountRoutePipeline& pipeline_;
};

}  // namespace elvarin::api
