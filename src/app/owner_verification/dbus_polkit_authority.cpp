// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/owner_verification/dbus_polkit_authority.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QString>
#include <climits>

namespace elvarin::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
constexpr char kDisconnected[] = "org.freedesktop.DBus.Error.Disconnected";
constexpr char kInvalidSignature[] = "org.freedesktop.DBus.Error.InvalidSignature";
// libdbus reads this timeout as "never give up".
constexpr int kNoTimeout = INT_MAX;

QDBusMessage method(const QString& name) { return QDBusMessage::createMethodCall(kService, kPath, kInterface, name); }

PolkitError error_of(const QDBusMessage& reply) { return PolkitError{reply.errorName().toStdString()}; }

// polkit's subject: (sa{sv}) with kind "unix-process".
QDBusArgument subject_argument(const PolkitSubject& subject) {
  QDBusArgument argument;
  argument.beginStructure();
  argument << QStringLiteral("unix-process");
  argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
  argument.beginMapEntry();
  argument << QStringLiteral("pid") << QDBusVariant(QVariant::fromValue<quint32>(subject.pid));
  argument.endMapEntry();
  argument.beginMapEntry();
  argument << QStringLiteral("start-time") << QDBusVariant(QVariant::fromValue<quint64>(subject.start_time));
  argument.endMapEntry();
  argument.beginMapEntry();
  argument << QStringLiteral("uid") << QDBusVariant(QVariant::fromValue<qint32>(subject.uid));
  argument.endMapEntry();
  argument.endMap();
  argument.endStructure();
  return argument;
}

// Callers we are not trusted to pass details for, so an empty a{ss}.
QDBusArgument empty_details() {
  QDBusArgument argument;
  argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
  argument.endMap();
  return argument;
}

}  // namespace

std::shared_ptr<DBusPolkitAuthority> DBusPolkitAuthority::on_system_bus() {
  return std::make_shared<DBusPolkitAuthority>(
      QDBusConnection::connectToBus(QString::fromLatin1(kSystemBusAddress), QStringLiteral("elvarin-owner-check")));
}

DBusPolkitAuthority::DBusPolkitAuthority(QDBusConnection bus) : bus_(std::move(bus)) {}

std::variant<std::vector<std::string>, PolkitError> DBusPolkitAuthority::enumerate_actions() {
  if (!bus_.isConnected()) return PolkitError{kDisconnected};
  QDBusMessage call = method(QStringLiteral("EnumerateActions"));
  call << QString();
  const QDBusMessage reply = bus_.call(call, QDBus::Block, static_cast<int>(kQuickCallTimeout.count()));
  if (reply.type() != QDBusMessage::ReplyMessage) return error_of(reply);
  if (reply.signature() != QStringLiteral("a(ssssssuuua{ss})")) return PolkitError{kInvalidSignature};

  std::vector<std::string> ids;
  const QDBusArgument actions = reply.arguments().front().value<QDBusArgument>();
  actions.beginArray();
  while (!actions.atEnd()) {
    QString id, description, message, vendor, vendor_url, icon;
    uint any = 0, inactive = 0, active = 0;
    QMap<QString, QString> annotations;
    actions.beginStructure();
    actions >> id >> description >> message >> vendor >> vendor_url >> icon >> any >> inactive >> active >> annotations;
    actions.endStructure();
    ids.push_back(id.toStdString());
  }
  actions.endArray();
  return ids;
}

std::variant<PolkitAnswer, PolkitError> DBusPolkitAuthority::check_authorization(const PolkitSubject& subject,
                                                                                 const std::string& action_id,
                                                                                 std::uint32_t flags,
                                                                                 const std::string& cancellation_id) {
  if (!bus_.isConnected()) return PolkitError{kDisconnected};
  QDBusMessage call = method(QStringLiteral("CheckAuthorization"));
  call << QVariant::fromValue(subject_argument(subject)) << QString::fromStdString(action_id)
       << QVariant::fromValue(empty_details()) << QVariant::fromValue<quint32>(flags)
       << QString::fromStdString(cancellation_id);
  // The user may take as long as they like; a cancel withdraws the check instead.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kNoTimeout);
  if (reply.type() != QDBusMessage::ReplyMessage) return error_of(reply);
  if (reply.signature() != QStringLiteral("(bba{ss})")) return PolkitError{kInvalidSignature};

  PolkitAnswer answer;
  QMap<QString, QString> details;
  const QDBusArgument result = reply.arguments().front().value<QDBusArgument>();
  result.beginStructure();
  result >> answer.is_authorized >> answer.is_challenge >> details;
  result.endStructure();
  for (auto it = details.cbegin(); it != details.cend(); ++it) {
    answer.details.emplace(it.key().toStdString(), it.value().toStdString());
  }
  return answer;
}

bool DBusPolkitAuthority::cancel_check_authorization(const std::string& cancellation_id) {
  if (!bus_.isConnected()) return false;
  QDBusMessage call = method(QStringLiteral("CancelCheckAuthorization"));
  call << QString::fromStdString(cancellation_id);
  return bus_.call(call, QDBus::Block, static_cast<int>(kQuickCallTimeout.count())).type() ==
         QDBusMessage::ReplyMessage;
}

}  // namespace elvarin::app
