// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/package_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <functional>
#include <ostream>
#include <span>

#include "core/files.h"
#include "crypto/ed25519.h"
#include "net_port/http_transport.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "update/update_error.h"
#include "update/update_workers.h"
#include "update_fakes.h"

namespace elvarin::update {
namespace {

const std::string kPackageUrl = "https://downloads.example.com/elvarin_2.1.0_amd64.deb";

std::array<std::byte, 32> seed_of(unsigned char first) {
  std::array<std::byte, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::byte>(first + i);
  return seed;
}

std::string as_text(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string sign(const std::array<std::byte, 32>& seed, const std::string& message) {
  return as_text(crypto::ed25519_sign(seed, std::as_bytes(std::span(message))));
}

std::string public_key(const std::array<std::byte, 32>& seed) { return as_text(crypto::ed25519_public_key(seed)); }

// The update server: the package at its URL, the signature beside it.
class UpdateServer final : public net::HttpTransport {
 public:
  std::string package;
  std::string signature;
  int package_status = 200;
  int signature_status = 200;

  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override {
    urls.push_back(request.url);
    const bool wants_signature = request.url == package_signature_url(kPackageUrl);
    const int status = wants_signature ? signature_status : package_status;
    if (handler.on_head(net::ResponseHead{status, {}}) == net::BodyDecision::kStop) return net::ExchangeEnd::kStopped;
    const std::string& body = wants_signature ? signature : package;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      if (handler.on_body(std::string_view(body).substr(at, 65536)) == net::BodyDecision::kStop) {
        return net::ExchangeEnd::kStopped;
      }
    }
    return net::ExchangeEnd::kComplete;
  }
  void abort_in_flight() noexcept override {}
  void close() override {}
  bool is_network() const noexcept override { return false; }

  std::vector<std::string> urls;
};

std::string read_all(int fd) {
  std::string all;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    all.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return all;
}

class PackageUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.package = testing::PatternBody{3 * 1048576 + 17}.whole();
    server_.signature = sign(publisher_, server_.package);
    manifest_ = UpdateManifest{"2.1.0", kPackageUrl, core::sha256_hex(server_.package),
                               static_cast<std::int64_t>(server_.package.size())};
  }

  std::filesystem::path stage() { return stage_package(manifest_, updates(), key_, &server_); }
  std::string refusal(const std::function<void()>& call) {
    const auto error = test_support::raised<UpdateError>(call);
    return error ? error->message() : std::string("(none)");
  }

  std::filesystem::path updates() const { return folder_.path() / "updates"; }
  std::vector<std::string> left() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(updates())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(updates())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  test_support::TempDir folder_;
  std::array<std::byte, 32> publisher_ = seed_of(1);
  std::string key_ = public_key(publisher_);
  UpdateServer server_;
  UpdateManifest manifest_;
};

TEST_F(PackageUpdateTest, StagesTheSignedPackageAndHoldsASealedCopyOfIt) {
  const auto package = stage();
  EXPECT_EQ(package, updates() / "elvarin_2.1.0.deb");
  EXPECT_EQ(server_.urls, (std::vector<std::string>{kPackageUrl, kPackageUrl + ".sig"}));
  EXPECT_EQ(core::read_bytes_bounded(package, manifest_.size_bytes), server_.package);

  const VerifiedPackage verified = open_verified_package(manifest_, package, key_);
  EXPECT_EQ(read_all(verified.fd()), server_.package);
  const int seals = ::fcntl(verified.fd(), F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
            F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  EXPECT_LT(::pwrite(verified.fd(), "x", 1, 0), 0);
}

TEST_F(PackageUpdateTest, AFileSwappedAfterTheCheckIsNeverWhatIsHandedOn) {
  const auto package = stage();
  const VerifiedPackage verified = open_verified_package(manifest_, package, key_);
  {
    std::ofstream swap(package, std::ios::binary | std::ios::in | std::ios::out);
    swap.write("!<arch>\nswapped", 15);
  }
  EXPECT_EQ(read_all(verified.fd()), server_.package);
}

TEST_F(PackageUpdateTest, AFileSwappedWhileItWaitedIsRefusedAndRemoved) {
  const auto package = stage();
  {
    std::ofstream swap(package, std::ios::binary | std::ios::in | std::ios::out);
    swap.write("!<arch>\nswapped", 15);
  }
  EXPECT_EQ(refusal([&] { (void)open_verified_package(manifest_, package, key_); }), kDigestMismatch);
  EXPECT_EQ(left(), std::vector<std::string>{});
  EXPECT_EQ(refusal([&] { (void)open_verified_package(manifest_, package, key_); }), kPackageUnavailable);
}

struct StageFault {
  const char* name;
  std::function<void(UpdateServer&, UpdateManifest&, std::string& key)> spoil;
  std::string_view sentence;
};

std::ostream& operator<<(std::ostream& out, const StageFault& fault) { return out << fault.name; }

class PackageStageFaultTest : public PackageUpdateTest, public ::testing::WithParamInterface<StageFault> {};

TEST_P(PackageStageFaultTest, RefusesAndLeavesNothingBehind) {
  GetParam().spoil(server_, manifest_, key_);
  EXPECT_EQ(refusal([&] { stage(); }), GetParam().sentence);
  EXPECT_EQ(left(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PackageStageFaultTest,
    ::testing::Values(
        StageFault{"ShorterThanDeclared", [](UpdateServer&, UpdateManifest& m, std::string&) { m.size_bytes += 1; },
                   kSizeMismatch},
        StageFault{"LongerThanDeclared", [](UpdateServer&, UpdateManifest& m, std::string&) { m.size_bytes -= 1; },
                   kExceededDeclaredSize},
        StageFault{"WrongDigest", [](UpdateServer&, UpdateManifest& m, std::string&) { m.sha256[0] ^= 1; },
                   kDigestMismatch},
        StageFault{"BadSignature", [](UpdateServer& s, UpdateManifest&, std::string&) { s.signature[10] ^= 1; },
                   kPublisherMismatch},
        StageFault{"SignedByAnotherKey",
                   [](UpdateServer& s, UpdateManifest&, std::string&) { s.signature = sign(seed_of(9), s.package); },
                   kPublisherMismatch},
        StageFault{"EmptySignature", [](UpdateServer& s, UpdateManifest&, std::string&) { s.signature.clear(); },
                   kPublisherMismatch},
        StageFault{"ShortSignature", [](UpdateServer& s, UpdateManifest&, std::string&) { s.signature.pop_back(); },
                   kPublisherMismatch},
        StageFault{"LongSignature", [](UpdateServer& s, UpdateManifest&, std::string&) { s.signature += "x"; },
                   kPublisherMismatch},
        StageFault{"NoSignature", [](UpdateServer& s, UpdateManifest&, std::string&) { s.signature_status = 404; },
                   kPublisherMismatch},
        StageFault{"PackageMissing", [](UpdateServer& s, UpdateManifest&, std::string&) { s.package_status = 404; },
                   kInstallerStatus},
        StageFault{"EmptyPinnedKey", [](UpdateServer&, UpdateManifest&, std::string& k) { k.clear(); },
                   kRunningBuildUnsigned},
        StageFault{"ZeroPinnedKey", [](UpdateServer&, UpdateManifest&, std::string& k) { k.assign(32, '\0'); },
                   kPublisherMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackageNamesTest, SignatureSitsBesideThePackageBeforeAnyQuery) {
  EXPECT_EQ(package_signature_url("https://d.example.com/a.deb"), "https://d.example.com/a.deb.sig");
  EXPECT_EQ(package_signature_url("https://d.example.com/a.deb?t=1"), "https://d.example.com/a.deb.sig?t=1");
}

TEST(PackageNamesTest, OnlyAWholeHexKeyIsPinned) {
  const std::string hex(64, 'A');
  EXPECT_EQ(publisher_key_from_hex(hex), std::string(32, '\xaa'));
  for (const std::string& bad :
       {std::string(), std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g"}) {
    EXPECT_EQ(publisher_key_from_hex(bad), "") << bad;
  }
}

// The workers in the package form, with the installer played by the test.
class PackageWorkersTest : public PackageUpdateTest {
 protected:
  UpdateEnvironment environment(PackageInstaller installer) {
    UpdateEnvironment env;
    env.package_form = true;
    env.publisher_key = key_;
    env.transport = std::shared_ptr<net::HttpTransport>(&server_, [](net::HttpTransport*) {});
    env.package_installer = std::move(installer);
    return env;
  }

  std::optional<std::string> launch(PackageInstaller installer) {
    std::optional<std::string> failed;
    std::filesystem::path staged;
    UpdateInstallWorker(
        manifest_, folder_.path(), environment(nullptr), [&](const auto& path) { staged = path; },
        [&](const std::string& message) { failed = message; })
        .run();
    if (failed) return failed;
    UpdateLaunchWorker(
        manifest_, staged, environment(std::move(installer)), [] {},
        [&](const std::string& message) { failed = message; })
        .run();
    return failed;
  }
};

TEST_F(PackageWorkersTest, TheLaunchHandsTheVerifiedBytesToTheInstaller) {
  std::string installed;
  EXPECT_EQ(launch([&](int fd) { installed = read_all(fd); }), std::nullopt);
  EXPECT_EQ(installed, server_.package);
}

TEST_F(PackageWorkersTest, AnAbsentOrRefusingInstallerIsAClearFailure) {
  EXPECT_EQ(launch(nullptr), std::string(kPackageInstallerUnavailable));
  EXPECT_EQ(launch([](int) { throw UpdateError(std::string(kPackageNotInstalled)); }),
            std::string(kPackageNotInstalled));
}

TEST_F(PackageWorkersTest, ABuildWithoutAPinnedKeyNeverAsks) {
  key_.clear();
  std::optional<std::string> failed;
  UpdateCheckWorker(
      "https://elvarin.example.com", "2.0.0", environment(nullptr), [](const auto&) {},
      [&](const std::string& message) { failed = message; })
      .run();
  EXPECT_EQ(failed, std::string(kBuildUnsigned));
  EXPECT_TRUE(server_.urls.empty());
}

}  // namespace
}  // namespace elvarin::update
