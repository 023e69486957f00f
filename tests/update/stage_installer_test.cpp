// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/stage_installer.h"

#include <gtest/gtest.h>

#include <ostream>

#include "core/files.h"
#include "net_port/transport_error.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "update/update_error.h"
#include "update_fakes.h"

namespace elvarin::update {
namespace {

using testing::signed_by;

constexpr const char* kRunningExe = "/opt/elvarin/Elvarin.exe";
const std::string kInstallerName = "Elvarin-2.1.0-Setup.exe";
const std::string kPartialName = "Elvarin-2.1.0-Setup.download";

class StageInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    identities_.by_name["Elvarin.exe"] = signed_by("AA11", "CN=Elvarin Ltd", "1.3.6.1.4.1.311.97.55");
    identities_.by_name[kInstallerName] = signed_by("AA11", "CN=Elvarin Ltd", "1.3.6.1.4.1.311.97.55");
    serve(3 * 1048576 + 17);
  }

  // Serves `bytes` of the pattern and writes a manifest that declares them.
  void serve(std::int64_t bytes) {
    transport_.body.bytes = bytes;
    manifest_ =
        UpdateManifest{"2.1.0", "https://downloads.example.com/" + kInstallerName, transport_.body.hex_digest(), bytes};
  }

  std::filesystem::path stage() {
    return stage_installer(manifest_, updates(), kRunningExe, &transport_, identities_.reader());
  }
  std::string refusal() {
    const auto error = test_support::raised<UpdateError>([&] { stage(); });
    return error ? error->message() : std::string("(none)");
  }

  std::filesystem::path updates() const { return folder_.path() / "data" / "updates"; }
  bool left(const std::string& name) const { return std::filesystem::exists(updates() / name); }

  test_support::TempDir folder_;
  testing::StreamingTransport transport_;
  testing::FakeIdentities identities_;
  UpdateManifest manifest_;
};

TEST_F(StageInstallerTest, StagesTheVerifiedInstallerUnderItsVersionName) {
  const auto installer = stage();
  EXPECT_EQ(installer, updates() / kInstallerName);
  EXPECT_EQ(core::read_bytes_bounded(installer, manifest_.size_bytes), transport_.body.whole());
  EXPECT_FALSE(left(kPartialName));
  // Only this user may write where an installer waits.
  EXPECT_EQ(std::filesystem::status(updates()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(installer).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_EQ(transport_.requests.size(), 1u);
  const auto& request = transport_.requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, manifest_.url);
  const auto* encoding = net::find_header(request.headers, "Accept-Encoding");
  ASSERT_NE(encoding, nullptr);
  EXPECT_EQ(encoding->value, "identity");
  EXPECT_EQ(net::find_header(request.headers, "Authorization"), nullptr);
  EXPECT_EQ(request.timeouts.idle, kInstallerTimeout);

  // The running build first, then the installer under its final name.
  const auto reads = identities_.reads();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0], kRunningExe);
  EXPECT_EQ(reads[1], installer);
}

TEST_F(StageInstallerTest, StreamsALargeInstallerPieceByPiece) {
  serve(200LL * 1048576);
  const auto installer = stage();
  EXPECT_EQ(std::filesystem::file_size(installer), 200ULL * 1048576);
}

TEST_F(StageInstallerTest, SplitsOversizedPiecesAndStillCountsEveryByte) {
  transport_.body.piece_bytes = 5 * 1048576 / 2;
  serve(5 * 1048576);
  EXPECT_EQ(std::filesystem::file_size(stage()), 5ULL * 1048576);
}

TEST_F(StageInstallerTest, AnUnsignedRunningBuildSendsNothing) {
  identities_.by_name.erase("Elvarin.exe");
  EXPECT_EQ(refusal(), kRunningBuildUnsigned);
  EXPECT_TRUE(transport_.requests.empty());
  EXPECT_FALSE(std::filesystem::exists(updates()));
}

TEST_F(StageInstallerTest, ReplacesLeftoversOfTheSameVersionOnly) {
  std::filesystem::create_directories(updates());
  core::atomic_write_bytes(updates() / kPartialName, "stale partial");
  core::atomic_write_bytes(updates() / kInstallerName, "stale installer");
  core::atomic_write_bytes(updates() / "Elvarin-2.0.5-Setup.exe", "older");
  stage();
  EXPECT_EQ(std::filesystem::file_size(updates() / kInstallerName), static_cast<std::uintmax_t>(manifest_.size_bytes));
  EXPECT_FALSE(left(kPartialName));
  EXPECT_TRUE(left("Elvarin-2.0.5-Setup.exe"));
}

struct RefusalCase {
  const char* name;
  std::string_view sentence;
  void (*arrange)(StageInstallerTest& test, testing::StreamingTransport& transport, UpdateManifest& manifest,
                  testing::FakeIdentities& identities);
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class StageInstallerRefusalTest : public StageInstallerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StageInstallerRefusalTest, RefusesAndLeavesNoFileBehind) {
  std::filesystem::create_directories(updates());
  core::atomic_write_bytes(updates() / kInstallerName, "an earlier attempt");
  GetParam().arrange(*this, transport_, manifest_, identities_);
  EXPECT_EQ(refusal(), GetParam().sentence);
  EXPECT_FALSE(left(kPartialName));
  EXPECT_FALSE(left(kInstallerName));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StageInstallerRefusalTest,
    ::testing::Values(
        RefusalCase{
            "one_byte_over", kExceededDeclaredSize,
            [](auto&, auto& transport, auto& manifest, auto&) { transport.body.bytes = manifest.size_bytes + 1; }},
        RefusalCase{
            "one_byte_short", kSizeMismatch,
            [](auto&, auto& transport, auto& manifest, auto&) { transport.body.bytes = manifest.size_bytes - 1; }},
        RefusalCase{"digest_mismatch", kDigestMismatch,
                    [](auto&, auto&, auto& manifest, auto&) { manifest.sha256 = std::string(64, '0'); }},
        RefusalCase{"not_found", kInstallerStatus,
                    [](auto&, auto& transport, auto&, auto&) { transport.status = 404; }},
        RefusalCase{"redirect", kInstallerStatus, [](auto&, auto& transport, auto&, auto&) { transport.status = 302; }},
        RefusalCase{"gzip", "The update installer used an unexpected content encoding.",
                    [](auto&, auto& transport, auto&, auto&) {
                      transport.headers.push_back({"Content-Encoding", "gzip"});
                    }},
        RefusalCase{
            "other_publisher", kPublisherMismatch,
            [](auto&, auto&, auto&, auto& identities) { identities.by_name[kInstallerName] = signed_by("CC33"); }},
        RefusalCase{"same_durable_other_subject", kPublisherMismatch,
                    [](auto&, auto&, auto&, auto& identities) {
                      identities.by_name[kInstallerName] = signed_by("BB22", "CN=Other", "1.3.6.1.4.1.311.97.55");
                    }},
        RefusalCase{"unsigned_installer", kPublisherMismatch,
                    [](auto&, auto&, auto&, auto& identities) { identities.by_name.erase(kInstallerName); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StageInstallerTest, IdentityEncodingIsAccepted) {
  transport_.headers.push_back({"Content-Encoding", " Identity "});
  EXPECT_NO_THROW(stage());
}

TEST_F(StageInstallerTest, ARenewedCertificateOfTheSameIdentityIsAccepted) {
  identities_.by_name[kInstallerName] = signed_by("BB22", "CN=Elvarin Ltd", "1.3.6.1.4.1.311.97.55");
  EXPECT_TRUE(left(stage().filename().string()));
}

TEST_F(StageInstallerTest, ADroppedDownloadPassesTheTransportFailureOnAndLeavesNothing) {
  transport_.drop_after_pieces = 2;
  const auto error = test_support::raised<net::TransportError>([&] { stage(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->failure(), net::TransportFailure::kReceive);
  EXPECT_FALSE(left(kPartialName));
  EXPECT_FALSE(left(kInstallerName));
}

class VerifyStagedInstallerTest : public StageInstallerTest {
 protected:
  void SetUp() override {
    StageInstallerTest::SetUp();
    installer_ = stage();
  }
  void verify() { verify_staged_installer(manifest_, installer_, kRunningExe, identities_.reader()); }
  std::string refusal() {
    const auto error = test_support::raised<UpdateError>([&] { verify(); });
    return error ? error->message() : std::string("(none)");
  }
  void rewrite(const std::string& bytes) { core::atomic_write_bytes(installer_, bytes); }

  std::filesystem::path installer_;
};

TEST_F(VerifyStagedInstallerTest, AnUntouchedInstallerPasses) {
  EXPECT_NO_THROW(verify());
  EXPECT_TRUE(std::filesystem::exists(installer_));
}

TEST_F(VerifyStagedInstallerTest, AChangedInstallerIsRefusedAndDeleted) {
  std::string bytes = transport_.body.whole();
  bytes[bytes.size() / 2] ^= 0x01;
  rewrite(bytes);
  EXPECT_EQ(refusal(), kDigestMismatch);
  EXPECT_FALSE(std::filesystem::exists(installer_));

  installer_ = stage();
  rewrite(transport_.body.whole() + "x");
  EXPECT_EQ(refusal(), kSizeMismatch);
  EXPECT_FALSE(std::filesystem::exists(installer_));

  installer_ = stage();
  rewrite(transport_.body.whole().substr(1));
  EXPECT_EQ(refusal(), kSizeMismatch);

  installer_ = stage();
  identities_.by_name[kInstallerName] = signed_by("CC33");
  EXPECT_EQ(refusal(), kPublisherMismatch);
  EXPECT_FALSE(std::filesystem::exists(installer_));
}

TEST_F(VerifyStagedInstallerTest, AMissingInstallerIsUnavailable) {
  std::filesystem::remove(installer_);
  EXPECT_EQ(refusal(), kInstallerUnavailable);
}

TEST_F(VerifyStagedInstallerTest, AnInstallerSwappedForALinkIsUnavailable) {
  const auto elsewhere = folder_.path() / "elsewhere.exe";
  std::filesystem::rename(installer_, elsewhere);
  std::filesystem::create_symlink(elsewhere, installer_);
  EXPECT_EQ(refusal(), kInstallerUnavailable);
}

}  // namespace
}  // namespace elvarin::update
