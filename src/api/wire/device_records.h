// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

// Device registration and device control (immutable records).
namespace elvarin::api {

// The one-time answer to registering this device for out-of-band control.
struct DeviceRegistration {
  std::string device_id;
  // Can only poll and acknowledge device commands; never printed.
  std::string control_token;
  std::string registered_at;

  static DeviceRegistration from_dict(const core::json::Value& value);
  // DeviceRegistration(device_id='…', control_token='***', registered_at='…')
  std::string repr() const;
  friend bool operator==(const DeviceRegistration&, const DeviceRegistration&) = default;
};

// A narrow command addressed to this device.
struct DeviceCommand {
  std::string id;
  std::string device_id;
  std::string type;    // "remote_wipe"
  std::string status;  // "expired", "pending" or "acknowledged"
  std::string reason;  // may be empty
  std::string created_at;
  std::string expires_at;
  std::optional<std::string> acknowledged_at;

  static DeviceCommand from_dict(const core::json::Value& value);
  friend bool operator==(const DeviceCommand&, const DeviceCommand&) = default;
};

// The content-free answer of a device-control poll. One entry that fails
// fails the whole poll.
struct DeviceControlPoll {
  static constexpr std::chrono::seconds kDefaultNextPoll{300};

  std::vector<DeviceCommand> commands;
  std::chrono::seconds next_poll_seconds = kDefaultNextPoll;  // 1 s .. 1 day

  static DeviceControlPoll from_dict(const core::json::Value& value);
  friend bool operator==(const DeviceControlPoll&, const DeviceControlPoll&) = default;
};

std::ostream& operator<<(std::ostream& out, const DeviceRegistration& record);

}  // namespace elvarin::api
