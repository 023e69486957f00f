// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/authenticode_identity.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "update_fakes.h"

namespace elvarin::update {
namespace {

using testing::signed_by;

TEST(AuthenticodeIdentityTest, ValidNeedsTheStatusInAnyCaseAndAThumbprint) {
  EXPECT_TRUE(signed_by("AB").valid());
  EXPECT_TRUE((AuthenticodeIdentity{"VALID", "AB", {}, {}}.valid()));
  EXPECT_FALSE((AuthenticodeIdentity{"Valid", std::nullopt, "CN=Elvarin", {}}.valid()));
  EXPECT_FALSE((AuthenticodeIdentity{"HashMismatch", "AB", {}, {}}.valid()));
  EXPECT_FALSE(AuthenticodeIdentity::unavailable().valid());
  EXPECT_EQ(AuthenticodeIdentity::unavailable(), (AuthenticodeIdentity{"Unavailable", {}, {}, {}}));
}

TEST(AuthenticodeIdentityTest, NoFileIsSignedOnThisPlatform) {
  test_support::TempDir folder;
  EXPECT_EQ(authenticode_identity(folder.path() / "missing.exe"), AuthenticodeIdentity::unavailable());
  EXPECT_EQ(authenticode_identity("/proc/self/exe"), AuthenticodeIdentity::unavailable());
}

TEST(ProbeOutputTest, ReadsTheFourFacts) {
  EXPECT_EQ(
      identity_from_probe_output(
          0,
          R"({"status":"Valid","thumbprint":"ab12cd","subject":"CN=Elvarin Ltd","durable_identity":"1.3.6.1.4.1.311.97.55"})"),
      signed_by("AB12CD", "CN=Elvarin Ltd", "1.3.6.1.4.1.311.97.55"));
  EXPECT_EQ(identity_from_probe_output(
                0, R"({"status":"NotSigned","thumbprint":null,"subject":null,"durable_identity":null})"),
            (AuthenticodeIdentity{"NotSigned", {}, {}, {}}));
  EXPECT_EQ(identity_from_probe_output(0, R"({"status":"","thumbprint":"AA"})"),
            (AuthenticodeIdentity{"Unavailable", "AA", {}, {}}));
  EXPECT_EQ(identity_from_probe_output(0, R"({"thumbprint":7,"subject":["CN=x"]})"),
            AuthenticodeIdentity::unavailable());
}

TEST(ProbeOutputTest, AFailedOrUnreadableProbeIsUnavailable) {
  for (const auto& [code, output] : std::vector<std::pair<int, std::string>>{
           {1, R"({"status":"Valid","thumbprint":"AA"})"},
           {0, ""},
           {0, "Get-AuthenticodeSignature : Cannot find path"},
           {0, R"(["Valid"])"},
           {0, R"({"status":"Valid","status":"Valid"})"},
           {0, "{\"status\":\"Valid\",\"subject\":\"" + std::string(70000, 'x') + "\"}"}}) {
    EXPECT_EQ(identity_from_probe_output(code, output), AuthenticodeIdentity::unavailable())
        << code << output.substr(0, 40);
  }
}

struct PublisherCase {
  const char* name;
  AuthenticodeIdentity candidate;
  bool accepted;
};

void PrintTo(const PublisherCase& c, std::ostream* os) { *os << c.name; }

const AuthenticodeIdentity kRunning = signed_by("AA11", "CN=Elvarin Ltd", "1.3.6.1.4.1.311.97.55");

class SamePublisherTest : public ::testing::TestWithParam<PublisherCase> {};

TEST_P(SamePublisherTest, AcceptsTheSameCertificateOrTheSameDurableIdentityAndSubject) {
  EXPECT_EQ(same_publisher(kRunning, GetParam().candidate), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SamePublisherTest,
    ::testing::Values(
        PublisherCase{"same_certificate", signed_by("AA11"), true},
        PublisherCase{"renewed_certificate", signed_by("BB22", "CN=Elvarin Ltd", "1.3.6.1.4.1.311.97.55"), true},
        PublisherCase{"durable_other_subject", signed_by("BB22", "CN=Someone Else", "1.3.6.1.4.1.311.97.55"), false},
        PublisherCase{"subject_other_durable", signed_by("BB22", "CN=Elvarin Ltd", "1.3.6.1.4.1.311.97.56"), false},
        PublisherCase{"subject_without_durable", signed_by("BB22", "CN=Elvarin Ltd"), false},
        PublisherCase{"other_certificate", signed_by("CC33"), false},
        PublisherCase{"same_thumbprint_invalid", AuthenticodeIdentity{"NotSigned", "AA11", {}, {}}, false},
        PublisherCase{"unavailable", AuthenticodeIdentity::unavailable(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SamePublisherTest, ARunningBuildWithoutDurableIdentityMatchesOnlyItsCertificate) {
  const auto running = signed_by("AA11", "CN=Elvarin Ltd");
  EXPECT_TRUE(same_publisher(running, signed_by("AA11")));
  EXPECT_FALSE(same_publisher(running, signed_by("BB22", "CN=Elvarin Ltd", "1.3.6.1.4.1.311.97.55")));
}

}  // namespace
}  // namespace elvarin::update
