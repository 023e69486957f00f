// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/device_records.h"

#include <fmt/format.h>

#include <ostream>

#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

DeviceRegistration DeviceRegistration::from_dict(const Value& value) {
  const Value& object = response_object(value);
  DeviceRegistration out;
  out.device_id = required_string(member(object, "device_id"), "device_id");
  out.control_token = required_string(member(object, "control_token"), "control_token");
  out.registered_at = required_string(member(object, "registered_at"), "registered_at");
  return out;
}

std::string DeviceRegistration::repr() const {
  return fmt::format("DeviceRegistration(device_id='{}', control_token='***', registered_at='{}')", device_id,
                     registered_at);
}

DeviceCommand DeviceCommand::from_dict(const Value& value) {
  const Value& object = response_object(value);
  DeviceCommand out;
  const Value* type = member(object, "type");
  if (type == nullptr || *type != "remote_wipe") throw core::ValueError("Device command has an unsupported type.");
  const Value* status = member(object, "status");
  if (status == nullptr || !status->is_string() ||
      (*status != "expired" && *status != "pending" && *status != "acknowledged")) {
    throw core::ValueError("Device command has an invalid status.");
  }
  const Value* reason = member(object, "reason");
  if (reason == nullptr || !reason->is_string()) throw core::ValueError("Device command reason must be a string.");
  out.type = type->get<std::string>();
  out.status = status->get<std::string>();
  out.reason = reason->get<std::string>();
  out.id = required_string(member(object, "id"), "command.id");
  out.device_id = required_string(member(object, "device_id"), "command.device_id");
  out.created_at = required_string(member(object, "created_at"), "command.created_at");
  out.expires_at = required_string(member(object, "expires_at"), "command.expires_at");
  out.acknowledged_at = str_or_none(member(object, "acknowledged_at"));
  return out;
}

DeviceControlPoll DeviceControlPoll::from_dict(const Value& value) {
  const Value& object = response_object(value);
  DeviceControlPoll out;
  if (const Value* commands = member(object, "commands"); commands != nullptr) {
    for (const Value& entry : required_list(commands, "commands")) {
      out.commands.push_back(DeviceCommand::from_dict(required_dict(&entry, "command")));
    }
  }
  if (const Value* next = member(object, "next_poll_seconds"); next != nullptr) {
    out.next_poll_seconds = std::chrono::seconds{bounded_int(next, 1, 86400)};
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const DeviceRegistration& record) { return out << record.repr(); }

}  // namespace elvarin::api
