// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Runs on a private session bus (run_session_lock_test.sh), where it plays
// logind and the screen saver itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "app/qt_test_app.h"
#include "app/session_lock/dbus_session_lock_source.h"

namespace elvarin::app {
namespace {

// Drives DBusSessionLockSource over a live bus from two connections: service_ owns the well-known
// names and emits the signals, while client_ is handed to the source. A test claims the names it
// wants first and starts the source afterwards, because start looks for the services that are on
// the bus at that moment. Each reported lock raises locks_, and expect_locks runs the event loop
// until the count is reached. The fake manager lives on its own thread, so that a blocking call
// from the test thread still gets its answer.
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kOurSession = QStringLiteral("/org/freedesktop/login1/session/c7");
const QString kOtherSession = QStringLiteral("/org/freedesktop/login1/session/c8");
constexpr std::uint32_t kOurPid = 4242;

// logind's manager, answering for one session.
class FakeLogindManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public Q_SLOTS:
  QDBusObjectPath GetSession(const QString& id) {
    if (id == QStringLiteral("c7")) return QDBusObjectPath(kOurSession);
    // Once an error reply has been sent, Qt D-Bus ignores the slot's return value, so the empty
    // path below never reaches the caller.
    sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), QStringLiteral("No such session"));
    return {};
  }
  QDBusObjectPath GetSessionByPID(uint pid) {
    if (pid == kOurPid) return QDBusObjectPath(kOurSession);
    sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("No session"));
    return {};
  }
};

// Counts every ActiveChanged and Lock it hears, whoever listens too.
class SignalProbe : public QObject {
  Q_OBJECT

 public:
  // A plain int is enough: the probe belongs to the test thread, so its slots run there while the
  // test pumps events.
  int heard = 0;

 public Q_SLOTS:
  void on_signal() { ++heard; }
  // The bool must be in the signature for the slot to match ActiveChanged, but true and false
  // count alike.
  void on_active(bool) { ++heard; }
};

class SessionLockBusTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test owns well-known names, so never on a real desktop's bus: only under the wrapper.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || std::getenv("ELVARIN_PRIVATE_SESSION_BUS") == nullptr) {
      GTEST_SKIP() << "needs the private session bus of run_session_lock_test.sh";
    }
    qt_app();
    service_ = QDBusConnection::sessionBus();
    // A named connection is separate from the shared sessionBus() one, with its own unique name,
    // so signals and calls pass through the bus daemon as they would between two processes.
    client_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("elvarin-lock-client"));
    ASSERT_TRUE(service_.isConnected());
    ASSERT_TRUE(client_.isConnected());
    manager_thread_.start();
  }

  void TearDown() override {
    // TearDown also runs after SetUp has skipped. service_ was never given the session bus then,
    // so no name is registered and no thread is running.
    if (!service_.isConnected()) return;
    service_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    service_.unregisterService(kLogind);
    service_.unregisterService(kScreenSaver);
    // The thread must have ended before manager_ is destroyed, because a QObject may not be
    // deleted from another thread while its own could still be running one of its slots.
    manager_thread_.quit();
    manager_thread_.wait();
    manager_.reset();
  }

  void play_logind() {
    manager_ = std::make_unique<FakeLogindManager>();
    manager_->moveToThread(&manager_thread_);  // answers while the test thread blocks in its call
    // ExportAllSlots makes the public slots callable under the interface named in Q_CLASSINFO. The
    // object is registered before the name, so a client that sees the name on the bus finds the
    // object behind it.
    ASSERT_TRUE(service_.registerObject(QStringLiteral("/org/freedesktop/login1"), manager_.get(),
                                        QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service_.registerService(kLogind));
  }
  // Owning the name is enough here: the tests only emit a signal from it and export no object.
  void play_screensaver() { ASSERT_TRUE(service_.registerService(kScreenSaver)); }

  // The one client connection serves as both buses of the source, so logind and the screen saver
  // are looked up on the same private bus. The callback captures the fixture, which is fine
  // because the sources are locals of the test bodies and die before it.
  std::unique_ptr<DBusSessionLockSource> make_source(SessionIdentity identity) {
    return std::make_unique<DBusSessionLockSource>(client_, client_, std::move(identity),
                                                   [this](const std::string& m) { warnings_.push_back(m); });
  }

  bool start(DBusSessionLockSource& source) {
    const bool started = source.start(0, [this] {
      // Locks must be reported on the application's thread; that is also what lets locks_ be an
      // unguarded int.
      EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
      ++locks_;
    });
    // A round trip on the client's connection: its subscriptions are in place once it returns.
    client_.interface()->isServiceRegistered(kScreenSaver);
    return started;
  }

  void active_changed(bool active) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"), kScreenSaver,
                                                     QStringLiteral("ActiveChanged"));
    signal << active;
    // A true result only means that the message was queued, so a test has to pump events before it
    // looks at the effect.
    ASSERT_TRUE(service_.send(signal));
  }
  // The object path is all that tells one session's signal from another's; interface and sender
  // are the same.
  void logind_signal(const QString& session, const QString& name) {
    ASSERT_TRUE(
        service_.send(QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.login1.Session"), name)));
  }

  // Waits for exactly `count` locks: later signals of one sender arrive in order, so
  // a final lock that is awaited proves that nothing before it was counted twice.
  void expect_locks(int count) {
    // Waits for at least the count, then runs the loop once more so that a surplus lock already
    // queued shows up in the exact comparison.
    EXPECT_TRUE(pump_until([&] { return locks_ >= count; })) << "locks " << locks_;
    QCoreApplication::processEvents();
    EXPECT_EQ(locks_, count);
  }

  QDBusConnection service_{QString()};
  QDBusConnection client_{QString()};
  QThread manager_thread_;
  std::unique_ptr<FakeLogindManager> manager_;
  int locks_ = 0;
  std::vector<std::string> warnings_;
};

TEST_F(SessionLockBusTest, ScreenSaverActivationIsALockAndDeactivationIsNot) {
  play_screensaver();
  auto source = make_source(SessionIdentity{std::string("c7"), kOurPid});
  ASSERT_TRUE(start(*source));
  EXPECT_TRUE(source->screensaver_connected());
  EXPECT_FALSE(source->logind_connected());

  active_changed(true);
  expect_locks(1);
  // If deactivation counted as well, the total after the next activation would be 3 instead of 2.
  active_changed(false);
  active_changed(true);
  expect_locks(2);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(SessionLockBusTest, LogindLockOfOurSessionIsALock) {
  play_logind();
  // The fake does not know pid 1, so a connection here proves that the session was found by its
  // id.
  auto source = make_source(SessionIdentity{std::string("c7"), 1});
  ASSERT_TRUE(start(*source));
  EXPECT_TRUE(source->logind_connected());
  EXPECT_FALSE(source->screensaver_connected());

  logind_signal(kOurSession, QStringLiteral("Lock"));
  expect_locks(1);
  // Neither the Unlock nor the other session's Lock may count. Only the last signal raises the
  // total from 1 to 2; with one of them counted it would become 3.
  logind_signal(kOurSession, QStringLiteral("Unlock"));
  logind_signal(kOtherSession, QStringLiteral("Lock"));
  logind_signal(kOurSession, QStringLiteral("Lock"));
  expect_locks(2);
}

TEST_F(SessionLockBusTest, SessionIsFoundByPidWithoutAUsableSessionId) {
  play_logind();
  // The first identity has an id that the fake answers with an error, the second has none. Both
  // must end up at GetSessionByPID with 4242.
  for (const auto& identity :
       {SessionIdentity{std::string("unknown"), kOurPid}, SessionIdentity{std::nullopt, kOurPid}}) {
    auto source = make_source(identity);
    ASSERT_TRUE(start(*source));
    EXPECT_TRUE(source->logind_connected());
    source->stop();
  }
  // Pid 4243 is unknown too and no screen saver is on the bus, so neither feed can connect and
  // start has to report failure.
  auto lost = make_source(SessionIdentity{std::nullopt, kOurPid + 1});
  EXPECT_FALSE(start(*lost));
}

TEST_F(SessionLockBusTest, BothFeedsEachReportTheirLocks) {
  play_logind();
  play_screensaver();
  auto source = make_source(SessionIdentity{std::string("c7"), kOurPid});
  ASSERT_TRUE(start(*source));
  EXPECT_TRUE(source->logind_connected());
  EXPECT_TRUE(source->screensaver_connected());
  // One lock from each feed makes 2: two locks close together are not merged into one.
  logind_signal(kOurSession, QStringLiteral("Lock"));
  active_changed(true);
  expect_locks(2);
}

TEST_F(SessionLockBusTest, NoLockArrivesAfterStopAndARestartWorks) {
  play_screensaver();
  // The probe listens on the same connection as the source. Once it has heard the signal, the
  // signal has reached the client, and a count still at 0 means that the stopped source ignored it
  // rather than that it was late.
  SignalProbe probe;
  ASSERT_TRUE(client_.connect(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), kScreenSaver,
                              QStringLiteral("ActiveChanged"), &probe, SLOT(on_active(bool))));
  auto source = make_source(SessionIdentity{std::nullopt, kOurPid});
  ASSERT_TRUE(start(*source));
  source->stop();
  // A second stop must be harmless.
  source->stop();
  active_changed(true);
  EXPECT_TRUE(pump_until([&] { return probe.heard == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(locks_, 0);

  ASSERT_TRUE(start(*source));
  active_changed(true);
  expect_locks(1);
  client_.disconnect(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), kScreenSaver,
                     QStringLiteral("ActiveChanged"), &probe, SLOT(on_active(bool)));
}

TEST_F(SessionLockBusTest, WithNeitherServiceOnTheBusItDoesNotStart) {
  // This identity succeeds when logind is played, so the failure here comes from the missing
  // services alone.
  auto source = make_source(SessionIdentity{std::string("c7"), kOurPid});
  EXPECT_FALSE(start(*source));
  EXPECT_FALSE(source->logind_connected());
  EXPECT_FALSE(source->screensaver_connected());
}

}  // namespace
}  // namespace elvarin::app

#include "session_lock_bus_test.moc"
