// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Runs on a private session bus (run_update_bus_test.sh), where it plays
// PackageKit, to check what the installer hands over and how it ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutex>
#include <array>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <span>

#include "core/files.h"
#include "core/sha256.h"
#include "crypto/ed25519.h"
#include "support/temp_dir.h"
#include "ui/window/update/packagekit_installer.h"
#include "ui_kit/ui_test_app.h"
#include "update/package_update.h"
#include "update/update_error.h"

namespace elvarin::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kTransaction = QStringLiteral("/org/freedesktop/PackageKit/tx1");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");

class FakePackageKit : public QDBusVirtualObject {
 public:
  enum class Mode { kInstall, kRefuse, kVanish };

  QMutex mutex;
  Mode mode = Mode::kInstall;
  std::function<void()> before_read;
  QStringList hints;
  QList<qulonglong> flags;
  QStringList paths;
  QByteArray read;

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QMutexLocker lock(&mutex);
    QDBusConnection bus(connection);
    if (message.path() == kPath && message.member() == QStringLiteral("CreateTransaction")) {
      bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kTransaction))));
    } else if (message.path() == kTransaction && message.member() == QStringLiteral("SetHints")) {
      hints = message.arguments().value(0).toStringList();
      bus.send(message.createReply());
    } else if (message.path() == kTransaction && message.member() == QStringLiteral("InstallFiles")) {
      flags.append(message.arguments().value(0).toULongLong());
      paths = message.arguments().value(1).toStringList();
      if (before_read) before_read();
      QFile file(paths.value(0));
      if (file.open(QIODevice::ReadOnly)) read = file.readAll();
      bus.send(message.createReply());
      if (mode == Mode::kVanish) {
        bus.unregisterService(kService);
        return true;
      }
      QDBusMessage finished =
          QDBusMessage::createSignal(kTransaction, kTransactionInterface, QStringLiteral("Finished"));
      finished << (mode == Mode::kInstall ? 1U : 2U) << 0U;
      bus.send(finished);
    } else {
      return false;
    }
    return true;
  }
};

std::array<std::byte, 32> seed() {
  std::array<std::byte, 32> bytes{};
  bytes[0] = std::byte{7};
  return bytes;
}

std::string as_text(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class PackageKitBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test owns well-known names, so never on a real desktop's bus: only under the wrapper.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || std::getenv("ELVARIN_PRIVATE_SESSION_BUS") == nullptr) {
      GTEST_SKIP() << "needs the private session bus of run_update_bus_test.sh";
    }
    ui_app();
    service_ = QDBusConnection::sessionBus();
    // Served on this thread, which turns the event loop while the install waits.
    fake_ = std::make_unique<FakePackageKit>();
    stage_signed_package();
  }
  void TearDown() override {
    if (!service_.isConnected()) return;
    service_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    service_.unregisterService(kService);
  }

  void play_packagekit() {
    ASSERT_TRUE(service_.registerVirtualObject(kPath, fake_.get(), QDBusConnection::SubPath));
    ASSERT_TRUE(service_.registerService(kService));
  }

  void stage_signed_package() {
    package_bytes_ = "!<arch>\ndebian-binary   " + std::string(70000, 'p');
    const auto publisher = seed();
    key_ = as_text(crypto::ed25519_public_key(publisher));
    manifest_ = update::UpdateManifest{"2.1.0", "https://d.example.com/elvarin.deb", core::sha256_hex(package_bytes_),
                                       static_cast<std::int64_t>(package_bytes_.size())};
    package_ = folder_.path() / update::package_file_name(manifest_);
    std::ofstream(package_, std::ios::binary) << package_bytes_;
    std::ofstream(folder_.path() / update::package_signature_file_name(manifest_), std::ios::binary)
        << as_text(crypto::ed25519_sign(publisher, std::as_bytes(std::span(package_bytes_))));
  }

  // Installs on a worker, as the launch does, while this thread serves the bus.
  std::optional<std::string> install() {
    auto installing = std::async(std::launch::async, [this]() -> std::optional<std::string> {
      try {
        const update::VerifiedPackage verified = update::open_verified_package(manifest_, package_, key_);
        packagekit_installer([](const QString& name) {
          return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        })(verified.fd());
        return std::nullopt;
      } catch (const update::UpdateError& error) {
        return error.message();
      }
    });
    for (int round = 0; round < 4000; ++round) {
      if (installing.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(installing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    return installing.get();
  }

  QDBusConnection service_{QStringLiteral("unset")};
  std::unique_ptr<FakePackageKit> fake_;
  test_support::TempDir folder_;
  std::string package_bytes_;
  std::string key_;
  update::UpdateManifest manifest_;
  std::filesystem::path package_;
};

TEST_F(PackageKitBusTest, HandsTheVerifiedPackageOverByDescriptorAndWaitsForTheEnd) {
  play_packagekit();
  EXPECT_EQ(install(), std::nullopt);
  QMutexLocker lock(&fake_->mutex);
  EXPECT_EQ(fake_->hints, QStringList{QStringLiteral("interactive=true")});
  EXPECT_EQ(fake_->flags, QList<qulonglong>{0});
  ASSERT_EQ(fake_->paths.size(), 1);
  EXPECT_TRUE(fake_->paths[0].startsWith(QStringLiteral("/proc/%1/fd/").arg(QCoreApplication::applicationPid())))
      << fake_->paths[0].toStdString();
  EXPECT_EQ(fake_->read.toStdString(), package_bytes_);
}

// The file in the updates folder is rewritten once PackageKit has the
// call: what it reads is still the checked package.
TEST_F(PackageKitBusTest, AFileSwappedAfterTheCheckIsNotWhatIsInstalled) {
  fake_->before_read = [this] { std::ofstream(package_, std::ios::binary | std::ios::trunc) << "!<arch>\nswapped"; };
  play_packagekit();
  EXPECT_EQ(install(), std::nullopt);
  QMutexLocker lock(&fake_->mutex);
  EXPECT_EQ(fake_->read.toStdString(), package_bytes_);
}

TEST_F(PackageKitBusTest, EachWayItCanEndBadlyIsAClearFailure) {
  struct Case {
    const char* name;
    std::optional<FakePackageKit::Mode> mode;  // none: no PackageKit on the bus
    std::string_view sentence;
  };
  for (const Case& c : {Case{"absent", std::nullopt, update::kPackageInstallerUnavailable},
                        Case{"refusing", FakePackageKit::Mode::kRefuse, update::kPackageNotInstalled},
                        Case{"vanishing", FakePackageKit::Mode::kVanish, update::kPackageNotInstalled}}) {
    SCOPED_TRACE(c.name);
    if (c.mode) {
      {
        QMutexLocker lock(&fake_->mutex);
        fake_->mode = *c.mode;
      }
      play_packagekit();
    }
    EXPECT_EQ(install(), std::string(c.sentence));
    service_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    service_.unregisterService(kService);
  }
}

}  // namespace
}  // namespace elvarin::ui
