// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDBusConnection>
#include <chrono>
#include <memory>

#include "app/owner_verification/polkit_authority.h"

namespace elvarin::app {

// The system bus's fixed address. The owner check is reached only there:
// DBUS_SYSTEM_BUS_ADDRESS could point it at a bus where anyone answers yes.
inline constexpr char kSystemBusAddress[] = "unix:path=/run/dbus/system_bus_socket";

// org.freedesktop.PolicyKit1.Authority over Qt DBus.
//
// Thread: any; the connection is shared and QtDBus calls are thread-safe.
class DBusPolkitAuthority final : public PolkitAuthority {
 public:
  // Answers from enumerate and cancel are awaited this long; a check waits
  // for as long as the user takes.
  static constexpr std::chrono::milliseconds kQuickCallTimeout{5000};

  // The authority on the system bus at kSystemBusAddress. A bus that cannot
  // be reached gives a disconnected connection, whose calls all fail with
  // "org.freedesktop.DBus.Error.Disconnected".
  static std::shared_ptr<DBusPolkitAuthority> on_system_bus();

  explicit DBusPolkitAuthority(QDBusConnection bus);

  std::variant<std::vector<std::string>, PolkitError> enumerate_actions() override;
  std::variant<PolkitAnswer, PolkitError> check_authorization(const PolkitSubject& subject,
                                                              const std::string& action_id, std::uint32_t flags,
                                                              const std::string& cancellation_id) override;
  bool cancel_check_authorization(const std::string& cancellation_id) override;

 private:
  QDBusConnection bus_;
};

}  // namespace elvarin::app
