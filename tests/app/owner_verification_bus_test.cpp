// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Runs on a private session bus (run_session_lock_test.sh), where it plays
// the polkit authority, to check what goes over the wire and back.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <cstdlib>
#include <future>
#include <memory>

#include "app/owner_verification/dbus_polkit_authority.h"
#include "app/owner_verification/polkit_owner_verifier.h"
#include "app/qt_test_app.h"

namespace elvarin::app {
namespace {

// One entry of EnumerateActions' a(ssssssuuua{ss}).
struct FakeActionDescription {
  // Only the id differs between entries; the other nine fields of the structure get fixed values
  // when an entry is written.
  QString id;
};

}  // namespace
}  // namespace elvarin::app

// The macro specialises a Qt template and has to stand at global scope, which is why the
// namespaces are closed above it and opened again below.
Q_DECLARE_METATYPE(elvarin::app::FakeActionDescription)

namespace elvarin::app {
namespace {

// The order and C++ types of the streamed values are the wire signature: six strings, three
// unsigned integers and a string map. The `U` suffixes matter, since a plain `2` would be
// marshalled as a signed `i` and the entry would no longer match `(ssssssuuua{ss})`.
QDBusArgument& operator<<(QDBusArgument& argument, const FakeActionDescription& action) {
  argument.beginStructure();
  argument << action.id << QStringLiteral("Confirm") << QStringLiteral("Confirm it is you") << QStringLiteral("Elvarin")
           << QString() << QString() << 2U << 2U << 2U << QMap<QString, QString>();
  argument.endStructure();
  return argument;
}
// qDBusRegisterMetaType needs operators for both directions before it accepts the type. Reading
// keeps the leading id and leaves the remaining fields of the structure unread.
const QDBusArgument& operator>>(const QDBusArgument& argument, FakeActionDescription& action) {
  argument.beginStructure();
  argument >> action.id;
  argument.endStructure();
  return argument;
}

// The names polkit itself uses, claimed here on the session bus. The client can be pointed at them
// because DBusPolkitAuthority is handed its connection.
const QString kService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");

// What the authority saw of one CheckAuthorization.
struct SeenCheck {
  QString signature;
  QString subject_kind;
  QMap<QString, QDBusVariant> subject;
  QString action_id;
  // Stays at -1 when decode() gives up on an unexpected signature, so a check that was never
  // decoded can't be mistaken for one that carried an empty details map, which gives 0.
  int details = -1;
  uint flags = 0;
  QString cancellation_id;
};

// Answers the calls made to the registered path, as scripted by `mode` and `actions`, and records
// what it was asked. It is moved to its own thread, so handleMessage holds `mutex` for the whole
// call, and a test that inspects the records from its own thread takes the same lock.
class FakePolkitAuthority : public QDBusVirtualObject {
 public:
  // The first three modes reply at once, with (authorized, challenge) being (true, false), (false,
  // false) plus a dismissed detail, and (false, true). kHoldUntilCancelled sends no reply until a
  // matching cancel arrives.
  enum class Mode { kAuthorize, kDismissed, kNoAgent, kHoldUntilCancelled };

  QMutex mutex;
  // Our action comes second, so finding it takes a search of the list and not just a look at the
  // first entry.
  QList<FakeActionDescription> actions{{QStringLiteral("org.other.action")},
                                       {QString::fromLatin1(kVerifyOwnerActionId.data(), kVerifyOwnerActionId.size())}};
  Mode mode = Mode::kAuthorize;
  QList<SeenCheck> checks;
  QStringList cancels;
  // Fulfilled when a check is parked. A promise can be set only once, so one fake supports a
  // single held check.
  std::promise<void> held;

  QString introspect(const QString&) const override { return {}; }

  // Returning true tells QtDBus that the message was dealt with, even if the reply went out as an
  // error or is still owed. False leaves an unknown member for QtDBus to reject.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QMutexLocker lock(&mutex);
    QDBusConnection bus(connection);
    if (message.member() == QStringLiteral("EnumerateActions")) {
      bus.send(message.createReply(QVariant::fromValue(actions)));
    } else if (message.member() == QStringLiteral("CheckAuthorization")) {
      // Recorded before any reply is sent, so a caller that has its answer will also find its
      // check in the list.
      checks.append(decode(message));
      switch (mode) {
        case Mode::kAuthorize:
          bus.send(message.createReply(result(true, false, {})));
          break;
        case Mode::kDismissed:
          bus.send(message.createReply(
              result(false, false, {{QStringLiteral("polkit.dismissed"), QStringLiteral("true")}})));
          break;
        case Mode::kNoAgent:
          bus.send(message.createReply(result(false, true, {})));
          break;
        case Mode::kHoldUntilCancelled:
          // The whole call message is kept because a late reply has to be created from it to reach
          // the right caller. It is stored before `held` is fulfilled, so whoever wakes up finds
          // the check already parked.
          pending_ = message;
          held.set_value();
          break;
      }
    } else if (message.member() == QStringLiteral("CancelCheckAuthorization")) {
      cancels.append(message.arguments().value(0).toString());
      // A default-constructed QDBusMessage isn't a method call, so the type test tells whether a
      // check is parked. The id must also match the latest check. Two replies then go out: the
      // parked check fails with Cancelled, and the cancel call itself gets an empty success.
      if (pending_.type() == QDBusMessage::MethodCallMessage && !checks.isEmpty() &&
          checks.back().cancellation_id == cancels.back()) {
        bus.send(pending_.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled"),
                                           QStringLiteral("Authorization request was cancelled")));
        // Clearing the slot means the parked call is answered once; a repeated cancel with the
        // same id falls through to the Failed reply.
        pending_ = QDBusMessage();
        bus.send(message.createReply());
      } else {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                          QStringLiteral("No such cancellation_id")));
      }
    } else {
      return false;
    }
    return true;
  }

 private:
  // The three values are wrapped in one structure, making the reply `(bba{ss})`. Streamed without
  // beginStructure they would not form the single structured value that CheckAuthorization
  // returns.
  static QVariant result(bool authorized, bool challenge, const QMap<QString, QString>& details) {
    QDBusArgument argument;
    argument.beginStructure();
    argument << authorized << challenge << details;
    argument.endStructure();
    return QVariant::fromValue(argument);
  }

  static SeenCheck decode(const QDBusMessage& message) {
    SeenCheck seen;
    seen.signature = message.signature();
    // Guards the indexing below: this signature means exactly five arguments, args[0] to args[4].
    // For anything else only the signature is recorded, which is enough for the test's first
    // comparison to show what arrived.
    if (seen.signature != QStringLiteral("(sa{sv})sa{ss}us")) return seen;
    const auto args = message.arguments();
    // The const is needed: QDBusArgument overloads beginStructure and beginMap on constness, and
    // the const versions read while the others start writing.
    const QDBusArgument subject = args[0].value<QDBusArgument>();
    subject.beginStructure();
    subject >> seen.subject_kind;
    subject.beginMap();
    while (!subject.atEnd()) {
      QString key;
      QDBusVariant value;
      subject.beginMapEntry();
      subject >> key >> value;
      subject.endMapEntry();
      seen.subject.insert(key, value);
    }
    subject.endMap();
    subject.endStructure();
    seen.action_id = args[1].toString();
    QMap<QString, QString> details;
    args[2].value<QDBusArgument>() >> details;
    seen.details = static_cast<int>(details.size());
    seen.flags = args[3].toUInt();
    seen.cancellation_id = args[4].toString();
    return seen;
  }

  QDBusMessage pending_;
};

using security::CancelFlag;
using security::DeviceAuthResult;
using Status = security::DeviceAuthStatus;

class OwnerVerificationBusTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test owns well-known names, so never on a real desktop's bus: only under the wrapper.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || std::getenv("ELVARIN_PRIVATE_SESSION_BUS") == nullptr) {
      // GTEST_SKIP returns from SetUp at once. The test body is then not run, but TearDown still
      // is, with the connections never assigned.
      GTEST_SKIP() << "needs the private session bus of run_session_lock_test.sh";
    }
    qt_app();
    // Both the element and the list need registering: the reply carries a QList inside a QVariant,
    // and QtDBus looks up the marshalling code by runtime type.
    qDBusRegisterMetaType<FakeActionDescription>();
    qDBusRegisterMetaType<QList<FakeActionDescription>>();
    service_ = QDBusConnection::sessionBus();
    // A second, separately named connection, so the verifier's calls travel through the bus daemon
    // to reach the fake. Later tests asking for the same name get the same open connection back.
    client_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("elvarin-polkit-client"));
    thread_.start();
    fake_ = std::make_unique<FakePolkitAuthority>();
    // QtDBus delivers calls in the thread an object belongs to, so the fake can answer on
    // `thread_`. The move is made here because only the thread that currently owns an object may
    // push it elsewhere.
    fake_->moveToThread(&thread_);
  }
  void TearDown() override {
    // After a skipped SetUp there is nothing registered and no thread running, so there is nothing
    // to undo.
    if (!service_.isConnected()) return;
    // The object and name go first, so that no new call is routed to the fake while its thread
    // winds down. The wait is needed because destroying a QThread that is still running aborts the
    // program.
    service_.unregisterObject(kPath);
    service_.unregisterService(kService);
    thread_.quit();
    thread_.wait();
  }

  // Kept out of SetUp so that a test can also run with nobody owning the name. The object is
  // registered before the name, so a client that sees the name finds something to talk to.
  void play_authority() {
    ASSERT_TRUE(service_.registerVirtualObject(kPath, fake_.get()));
    ASSERT_TRUE(service_.registerService(kService));
  }

  // Verifies on a worker, as the application does, while this thread serves the bus.
  static DeviceAuthResult verify_pumping(security::OwnerVerifier& verifier, const CancelFlag* cancel = nullptr) {
    auto verification = std::async(std::launch::async, [&] { return verify_user_result(1, verifier, cancel); });
    EXPECT_TRUE(pump_until([&] { return verification.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           std::chrono::seconds(20)));
    // If the 20 seconds run out the expectation fails, but get() still blocks until the worker
    // returns. That keeps the references captured by the lambda valid for as long as they are
    // used.
    return verification.get();
  }

  // The subject is an invented pid, start time and uid. They are three different numbers, so
  // fields swapped on the way to the bus would show up.
  PolkitOwnerVerifier verifier_for(QDBusConnection bus) {
    return PolkitOwnerVerifier(std::make_shared<DBusPolkitAuthority>(std::move(bus)), PolkitSubject{4242, 777, 1000});
  }

  QDBusConnection service_{QString()};
  QDBusConnection client_{QString()};
  QThread thread_;
  std::unique_ptr<FakePolkitAuthority> fake_;
};

TEST_F(OwnerVerificationBusTest, CheckCarriesOurProcessAndActionAndItsAnswerComesBack) {
  play_authority();
  auto verifier = verifier_for(client_);
  EXPECT_EQ(verify_pumping(verifier), DeviceAuthResult(true));

  QMutexLocker lock(&fake_->mutex);
  ASSERT_EQ(fake_->checks.size(), 1);
  const SeenCheck& seen = fake_->checks.front();
  EXPECT_EQ(seen.signature, QStringLiteral("(sa{sv})sa{ss}us"));
  EXPECT_EQ(seen.subject_kind, QStringLiteral("unix-process"));
  ASSERT_EQ(seen.subject.size(), 3);
  const QVariant pid = seen.subject.value(QStringLiteral("pid")).variant();
  const QVariant start_time = seen.subject.value(QStringLiteral("start-time")).variant();
  const QVariant uid = seen.subject.value(QStringLiteral("uid")).variant();
  // The signature shows only `a{sv}`, which hides the type inside each variant, and toUInt() would
  // quietly convert from another integer type. The types are therefore compared separately: `u`
  // for the pid, `t` for the start time, `i` for the uid.
  EXPECT_EQ(pid.metaType(), QMetaType::fromType<quint32>());
  EXPECT_EQ(pid.toUInt(), 4242U);
  EXPECT_EQ(start_time.metaType(), QMetaType::fromType<quint64>());
  EXPECT_EQ(start_time.toULongLong(), 777U);
  EXPECT_EQ(uid.metaType(), QMetaType::fromType<qint32>());
  EXPECT_EQ(uid.toInt(), 1000);
  EXPECT_EQ(seen.action_id, QStringLiteral("com.elvarin.desktop.verify-owner"));
  EXPECT_EQ(seen.details, 0);
  EXPECT_EQ(seen.flags, 1U);
  EXPECT_FALSE(seen.cancellation_id.isEmpty());
}

TEST_F(OwnerVerificationBusTest, RefusalsComeBackAsTheirStatuses) {
  play_authority();
  auto verifier = verifier_for(client_);
  fake_->mode = FakePolkitAuthority::Mode::kDismissed;
  EXPECT_EQ(verify_pumping(verifier), DeviceAuthResult::refused(Status::CANCELLED));
  fake_->mode = FakePolkitAuthority::Mode::kNoAgent;
  EXPECT_EQ(verify_pumping(verifier), DeviceAuthResult::refused(Status::NOT_CONFIGURED));
  fake_->actions = {{QStringLiteral("org.other.action")}};
  // The mode goes back to kAuthorize so that a check sent in spite of the absent action would come
  // back as verified and fail the expectation. The unchanged count then shows that no check went
  // out.
  fake_->mode = FakePolkitAuthority::Mode::kAuthorize;
  const auto before = fake_->checks.size();
  EXPECT_EQ(verify_pumping(verifier), DeviceAuthResult::refused(Status::NOT_CONFIGURED));
  EXPECT_EQ(fake_->checks.size(), before);
}

TEST_F(OwnerVerificationBusTest, CancelDuringThePromptWithdrawsTheCheckOnTheBus) {
  play_authority();
  auto verifier = verifier_for(client_);
  fake_->mode = FakePolkitAuthority::Mode::kHoldUntilCancelled;
  auto held = fake_->held.get_future();
  // Declared before `verification` so that it outlives the worker: the future from std::async
  // waits in its destructor, which runs before the flag's.
  CancelFlag cancel;
  auto verification = std::async(std::launch::async, [&] { return verify_user_result(1, verifier, &cancel); });
  // Cancelling only once the fake holds the check makes this a withdrawal on the bus and not a
  // cancel that comes before the question.
  ASSERT_TRUE(pump_until([&] { return held.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  cancel.set();
  EXPECT_TRUE(pump_until([&] { return verification.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(verification.get(), DeviceAuthResult::refused(Status::CANCELLED));
  QMutexLocker lock(&fake_->mutex);
  // The number of cancels is left open, since a withdrawal may be repeated; what counts is that
  // the last one names the id of the held check.
  ASSERT_FALSE(fake_->cancels.isEmpty());
  EXPECT_EQ(fake_->cancels.back(), fake_->checks.back().cancellation_id);
}

TEST_F(OwnerVerificationBusTest, NoAuthorityOrNoBusIsNotConfigured) {
  // play_authority() is not called, so the bus works but the polkit name has no owner. The second
  // verifier gets a connection name that was never opened, so it has no bus at all. Both must end
  // in the same status.
  auto verifier = verifier_for(client_);
  EXPECT_EQ(verify_pumping(verifier), DeviceAuthResult::refused(Status::NOT_CONFIGURED));
  auto unreachable = verifier_for(QDBusConnection(QStringLiteral("elvarin-test-no-bus")));
  EXPECT_EQ(verify_pumping(unreachable), DeviceAuthResult::refused(Status::NOT_CONFIGURED));
}

}  // namespace
}  // namespace elvarin::app
