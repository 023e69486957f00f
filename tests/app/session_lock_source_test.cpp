// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/qt_test_app.h"
#include "app/session_lock/dbus_session_lock_source.h"
#include "app/session_lock/session_lock_source_factory.h"
#include "app/session_lock/windows_session_message.h"
#include "core/error.h"

namespace elvarin::app {
namespace {

// Covers the parts of session-lock detection that can be checked without a running bus:
// recognising a window message, the source that does nothing, the D-Bus source on closed
// connections, and the factory's choice between the two sources. That choice depends on whether a
// Qt application exists, so tests that need one call qt_app() first, and the one that must not
// have one runs in a process of its own.
TEST(SessionLockMessageTest, OnlyTheLockEventOfTheSessionChangeMessage) {
  struct Case {
    std::uint32_t message;
    std::uintptr_t parameter;
    bool lock;
  };
  // 0x2B1 is 689 in hexadecimal, so the first two rows are the same case. The rows after them
  // change either the parameter or the message, and the last one zeroes both: a match needs the
  // two numbers together.
  for (const Case& c : std::vector<Case>{{689, 7, true},
                                         {0x2B1, 7, true},
                                         {689, 8, false},  // unlock
                                         {689, 0, false},
                                         {689, 6, false},
                                         {688, 7, false},
                                         {690, 7, false},
                                         {0, 0, false}}) {
    EXPECT_EQ(is_session_lock_message(c.message, c.parameter), c.lock) << c.message << "/" << c.parameter;
  }
}

TEST(NullSessionLockSourceTest, NeverStartsAndNeverCalls) {
  NullSessionLockSource source;
  int locks = 0;
  // The false result tells the caller that no lock will ever be reported. Calling stop after a
  // failed start, even twice, has to be allowed.
  EXPECT_FALSE(source.start(1234, [&] { ++locks; }));
  source.stop();
  source.stop();
  EXPECT_EQ(locks, 0);
}

TEST(DBusSessionLockSourceTest, WithNeitherBusReachableItDoesNotStart) {
  qt_app();
  std::vector<std::string> warnings;
  // Named connections that were never opened are disconnected.
  DBusSessionLockSource source(QDBusConnection(QStringLiteral("elvarin-test-no-system-bus")),
                               QDBusConnection(QStringLiteral("elvarin-test-no-session-bus")),
                               SessionIdentity{std::string("1"), 4242},
                               [&](const std::string& message) { warnings.push_back(message); });
  int locks = 0;
  EXPECT_FALSE(source.start(0, [&] { ++locks; }));
  EXPECT_FALSE(source.logind_connected());
  EXPECT_FALSE(source.screensaver_connected());
  source.stop();
  source.stop();
  EXPECT_EQ(locks, 0);
  // Buses that cannot be reached show only in the false result of start; no warning is raised for
  // them.
  EXPECT_TRUE(warnings.empty());
}

TEST(DBusSessionLockSourceTest, FactoryGivesTheDBusSourceWithAnApplication) {
  qt_app();
  std::vector<std::string> warnings;
  auto source = session_lock_source_factory([&](const std::string& message) { warnings.push_back(message); });
  // The factory returns the common interface, so the cast is what reveals which source it chose.
  EXPECT_NE(dynamic_cast<DBusSessionLockSource*>(source.get()), nullptr);
  EXPECT_TRUE(warnings.empty());
}

// Runs in a fresh process (the threadsafe death-test style re-executes the
// binary for this test alone), where no application has been created.
TEST(DBusSessionLockSourceDeathTest, WithoutAnApplicationTheFactoryFallsBackToTheNullSource) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 3 means an application already existed, 4 that the
  // constructor did not throw, 5 a wrong error text, 6 a wrong kind of source and 7 wrong
  // warnings. Only 0 passes.
  EXPECT_EXIT(
      {
        if (QCoreApplication::instance() != nullptr) std::_Exit(3);
        try {
          // Built directly, the source throws when there is no application. Through the factory
          // the same situation must give a null source and exactly one warning instead.
          DBusSessionLockSource source(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                       SessionIdentity{}, {});
          std::_Exit(4);
        } catch (const core::RuntimeError& error) {
          if (std::string(error.what()) != "A Qt application is required for session-lock notifications") {
            std::_Exit(5);
          }
        }
        std::vector<std::string> warnings;
        auto source = session_lock_source_factory([&](const std::string& message) { warnings.push_back(message); });
        if (dynamic_cast<NullSessionLockSource*>(source.get()) == nullptr) std::_Exit(6);
        if (warnings != std::vector<std::string>{"D-Bus session-lock notifications are unavailable"}) std::_Exit(7);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace elvarin::app
