// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/portal_appearance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include "ui_test_app.h"

namespace elvarin::ui {
namespace {

// The portal's Settings interface as far as we read it. Run under
// dbus-run-session; without a session bus these tests are skipped.
class FakePortalSettings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  uint color_scheme = 1;
  uint contrast = 0;
  bool answers = true;

 public Q_SLOTS:
  QDBusVariant ReadOne(const QString& name_space, const QString& key, const QDBusMessage& message) {
    if (!answers || name_space != QStringLiteral("org.freedesktop.appearance")) {
      message.setDelayedReply(true);
      QDBusConnection::sessionBus().send(message.createErrorReply(
          QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found")));
      return {};
    }
    return QDBusVariant(key == QStringLiteral("contrast") ? contrast : color_scheme);
  }
};

class PortalAppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_app();
    bus_ = QDBusConnection::sessionBus();
    if (!bus_.isConnected()) GTEST_SKIP() << "no session bus";
    service_ = QStringLiteral("org.elvarin.test.Portal%1").arg(::getpid());
    ASSERT_TRUE(bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_,
                                    QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus_.registerService(service_));
  }
  void TearDown() override {
    if (!bus_.isConnected()) return;
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    bus_.unregisterService(service_);
  }

  void announce(const QString& key, uint value) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << key << QVariant::fromValue(QDBusVariant(value));
    bus_.send(signal);
  }

  QDBusConnection bus_ = QDBusConnection(QString());
  QString service_;
  FakePortalSettings portal_;
};

TEST_F(PortalAppearanceTest, ReadsThePreferencesAndFollowsTheirChanges) {
  portal_.color_scheme = 1;
  portal_.contrast = 1;
  auto source = PortalAppearanceSource::connect(bus_, service_);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->color_scheme(), ColorSchemePreference::kDark);
  EXPECT_TRUE(source->high_contrast());

  QSignalSpy scheme(source.get(), &AppearanceSource::color_scheme_changed);
  QSignalSpy contrast(source.get(), &AppearanceSource::contrast_changed);
  announce(QStringLiteral("color-scheme"), 2);
  ASSERT_TRUE(scheme.wait(2000));
  EXPECT_EQ(source->color_scheme(), ColorSchemePreference::kLight);
  announce(QStringLiteral("contrast"), 0);
  ASSERT_TRUE(contrast.wait(2000));
  EXPECT_FALSE(source->high_contrast());
}

TEST_F(PortalAppearanceTest, NoAnswerGivesNoSource) {
  portal_.answers = false;
  EXPECT_FALSE(PortalAppearanceSource::connect(bus_, service_));
  EXPECT_FALSE(PortalAppearanceSource::connect(bus_, QStringLiteral("org.elvarin.test.Nobody")));
}

}  // namespace
}  // namespace elvarin::ui

#include "portal_appearance_test.moc"
