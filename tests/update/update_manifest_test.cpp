// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/update_manifest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/json/json.h"
#include "support/raised.h"
#include "update/update_error.h"

namespace elvarin::update {
namespace {

using core::json::Value;

const std::string kDigest = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

Value good_document() {
  Value document = Value::object();
  document["version"] = "2.1.0";
  document["url"] = "https://downloads.example.com/Elvarin-2.1.0-Setup.exe";
  document["sha256"] = kDigest;
  document["size_bytes"] = 1024;
  return document;
}

TEST(UpdateManifestTest, KeepsTheFieldsAndLowersTheDigest) {
  const auto manifest = UpdateManifest::from_dict(good_document());
  EXPECT_EQ(manifest.version, "2.1.0");
  EXPECT_EQ(manifest.url, "https://downloads.example.com/Elvarin-2.1.0-Setup.exe");
  EXPECT_EQ(manifest.sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(manifest.size_bytes, 1024);
}

TEST(UpdateManifestTest, AcceptsTheLargestInstaller) {
  auto document = good_document();
  document["size_bytes"] = kMaxInstallerBytes;
  EXPECT_EQ(UpdateManifest::from_dict(document).size_bytes, kMaxInstallerBytes);
}

struct BadCase {
  const char* name;
  const char* json;  // merged over the good document; a null value removes the member
  std::string_view sentence;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class UpdateManifestRefusalTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(UpdateManifestRefusalTest, RefusesWithTheMatchingSentence) {
  auto document = good_document();
  const Value patch = Value::parse(GetParam().json);
  for (const auto& [name, value] : patch.items()) {
    if (value.is_null()) {
      document.erase(name);
    } else {
      document[name] = value;
    }
  }
  const auto error = test_support::raised<UpdateError>([&] { UpdateManifest::from_dict(document); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), GetParam().sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateManifestRefusalTest,
    ::testing::Values(
        BadCase{"fifth_member", R"({"notes": "x"})", kManifestShape},
        BadCase{"missing_member", R"({"sha256": null})", kManifestShape},
        BadCase{"version_number", R"({"version": 2})", kManifestVersion},
        BadCase{"version_leading_zero", R"({"version": "01.0.0"})", kManifestVersion},
        BadCase{"version_build_metadata", R"({"version": "2.0.0+1"})", kManifestVersion},
        BadCase{"http_url", R"({"url": "http://downloads.example.com/a.exe"})", kManifestUrl},
        BadCase{"url_without_host", R"({"url": "https:///a.exe"})", kManifestUrl},
        BadCase{"url_with_user", R"({"url": "https://me@downloads.example.com/a.exe"})", kManifestUrl},
        BadCase{"url_with_password", R"({"url": "https://me:pw@downloads.example.com/a.exe"})", kManifestUrl},
        BadCase{"url_with_fragment", R"({"url": "https://downloads.example.com/a.exe#x"})", kManifestUrl},
        BadCase{"url_with_blank", R"({"url": "https://downloads.example.com/a b.exe"})", kManifestUrl},
        BadCase{"url_not_text", R"({"url": ["https://downloads.example.com/a.exe"]})", kManifestUrl},
        BadCase{"digest_short", R"({"sha256": "abcd"})", kManifestSha256},
        BadCase{"digest_not_hex", R"({"sha256": "zbcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"})",
                kManifestSha256},
        BadCase{"size_true", R"({"size_bytes": true})", kManifestSize},
        BadCase{"size_float", R"({"size_bytes": 1024.0})", kManifestSize},
        BadCase{"size_text", R"({"size_bytes": "1024"})", kManifestSize},
        BadCase{"size_zero", R"({"size_bytes": 0})", kManifestSize},
        BadCase{"size_negative", R"({"size_bytes": -1})", kManifestSize},
        BadCase{"size_over_cap", R"({"size_bytes": 536870913})", kManifestSize},
        BadCase{"size_huge_unsigned", R"({"size_bytes": 18446744073709551615})", kManifestSize},
        // The checks run in order: the shape before the version, the version before the URL.
        BadCase{"version_before_url", R"({"version": "x", "url": "http://a"})", kManifestVersion}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateManifestTest, RefusesEveryNonObject) {
  for (const char* text : {"[]", "null", "\"manifest\"", "4", "[{\"version\": \"1.0.0\"}]"}) {
    const auto error = test_support::raised<UpdateError>([&] { UpdateManifest::from_dict(Value::parse(text)); });
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->message(), kManifestShape);
  }
}

}  // namespace
}  // namespace elvarin::update
