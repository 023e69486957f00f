// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The pairing store on the real custody vault: a gnome-keyring on a private
// session bus (tests/support/with_secret_service.sh). Skips itself when no
// session bus is configured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "pairing_store_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

constexpr const char* kNeedsBus =
    "needs a private session bus with gnome-keyring (tests/support/with_secret_service.sh)";

void lock_default_collection() {
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null"),
            0);
}

class SecretServicePairingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << kNeedsBus;
  }
  std::unique_ptr<PairingSessionSecrets> store() {
    PairingSessionSecrets::Options o;
    o.pairing_root = temp_.path() / "pairing";
    o.wall_clock = [] { return kNow; };
    o.monotonic_clock = [] { return kMonotonicNow; };
    // No vault given: the process's custody vault.
    return std::make_unique<PairingSessionSecrets>(nullptr, std::move(o));
  }
  fs::path file(const std::string& suffix) const { return temp_.path() / "pairing" / kAccount / (kSession + suffix); }

  test_support::TempDir temp_;
};

class PairingSecretServiceTest : public SecretServicePairingFixture {};

TEST_F(PairingSecretServiceTest, SessionsLiveInTheCustodyKeyringAndGoWithTheirDeletion) {
  const auto pairing = store();
  pairing->save(full_record());
  EXPECT_EQ(store()->read(kAccount, kSession), full_record());
  pairing->write_ack_envelope(make_envelope());
  EXPECT_EQ(store()->ack_envelope(kAccount, kSession), make_envelope());

  pairing->delete_secrets(kAccount, kSession);
  EXPECT_FALSE(fs::exists(file(".bin")));
  EXPECT_EQ(failure_of([&] { store()->read(kAccount, kSession); }), "deleted");
  // A container put back without its manifest opens nothing.
  PairingCatalogueRow row = *pairing->row(kAccount, kSession);
  row.secrets_deleted = false;
  pairing->write_row(row);
  EXPECT_EQ(failure_of([&] { store()->read(kAccount, kSession); }), "corrupt");
}

class PairingSecretServiceLockedTest : public SecretServicePairingFixture {};

TEST_F(PairingSecretServiceLockedTest, ALockedKeyringSuspendsAndLatchesNothing) {
  const auto pairing = store();
  pairing->save(make_record());
  lock_default_collection();
  EXPECT_EQ(failure_of([&] { pairing->read(kAccount, kSession); }), "interaction_required");
  EXPECT_EQ(failure_of([&] { pairing->save(full_record()); }), "interaction_required");
  EXPECT_EQ(failure_of([&] { pairing->delete_secrets(kAccount, kSession); }), "interaction_required");
  // The intent stays, so the deletion finishes once the keyring opens again.
  EXPECT_TRUE(pairing->intent(kAccount, kSession));
  EXPECT_TRUE(fs::exists(file(".bin")));
}

}  // namespace
}  // namespace elvarin::pairing
