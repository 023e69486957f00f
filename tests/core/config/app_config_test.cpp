// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/config/app_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace elvarin::core {
namespace {

using json::Value;

// Binary mode keeps the bytes as they are on disk, so the exact-text comparisons below mean what
// they say. A file that cannot be opened gives an empty string and no error, so it shows up as a
// failed comparison.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole content. The stream is closed when the function returns, so a load that
// follows sees the complete text.
void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// GoogleTest builds a new fixture object for each test, so no test sees the path or record of
// another. The path is only named here; a test that wants a file there writes it with spit, save
// or both.
class AppConfigTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  // Must stay below dir_: members are initialised in the order of their declaration, and this
  // initialiser calls dir_.path().
  std::filesystem::path path_ = dir_.path() / "config.json";
};

TEST_F(AppConfigTest, MissingFileGivesDefaultsWithFilledBlanks) {
  const AppConfig config = AppConfig::load(path_);
  EXPECT_FALSE(config.cache_cleanup_pending);
  EXPECT_TRUE(config.crash_reports_enabled);
  EXPECT_EQ(config.language, "en");
  EXPECT_EQ(config.theme, "system");
  // The id and the data directory are filled in while loading, so the test can check only their
  // form, not fixed values.
  EXPECT_EQ(config.device_id.size(), 36u);
  EXPECT_FALSE(config.data_dir.empty());
  EXPECT_FALSE(std::filesystem::exists(path_)) << "loading never writes";
}

TEST_F(AppConfigTest, SaveWritesSortedIndentedAsciiTextAndReadsBack) {
  AppConfig config;
  config.auth_email = "r\xC3\xA9my@example.com";
  config.organization_offline_access_days = 30;
  config.organization_policy_checked_at = 1700000000.5;
  config.language = std::nullopt;
  config.save(path_);

  const std::string text = slurp(path_);
  // Searching backwards from position 0 can match only at position 0, so this is a prefix test. It
  // fixes the two-space indent and the sorted order, which differs from the record order of
  // to_dict, where data_dir comes first.
  EXPECT_EQ(text.rfind("{\n  \"app_icon\": \"automatic\",\n  \"auth_email\"", 0), 0u);
  EXPECT_NE(text.find("\"auth_email\": \"r\\u00e9my@example.com\""), std::string::npos);
  EXPECT_NE(text.find("\"language\": null"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text[text.size() - 2], '}');

  struct stat st {};
  // An assertion that stops the test, because the mode bits checked next mean nothing if stat
  // failed.
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits. What is left must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  AppConfig back = AppConfig::load(path_);
  EXPECT_EQ(back.language, "en") << "null language reads back as en";
  // Language is the one value set here that does not survive the round trip: it is saved as null
  // and loaded as "en". Putting the null back lets the whole records be compared.
  back.language = std::nullopt;
  EXPECT_EQ(back, config);
}

TEST_F(AppConfigTest, ToDictHasEveryFieldInRecordOrder) {
  const Value dict = AppConfig().to_dict();
  ASSERT_EQ(dict.size(), AppConfig::kFieldCount);
  EXPECT_EQ(dict.begin().key(), "data_dir");
  // Stepping back from end() gives the last member. Together with the size and the first key this
  // pins both ends of the record order, not the order in between.
  EXPECT_EQ((--dict.end()).key(), "device_registered_app_version");
  // A field without a value is still present as null; leaving it out would make the size differ
  // from kFieldCount.
  EXPECT_TRUE(dict["auth_email"].is_null());
}

// The input text with the two pending markers expected after loading it. The text is a std::string
// because one case is built at run time and is over a million characters long.
struct DoubtfulCase {
  const char* name;
  std::string text;
  bool auth_transition;
  bool sync_baseline;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DoubtfulCase. It makes failures show the case name in place of the raw bytes of the struct.
void PrintTo(const DoubtfulCase& c, std::ostream* out) { *out << c.name; }

class AppConfigDoubtfulTest : public AppConfigTest, public ::testing::WithParamInterface<DoubtfulCase> {};

// A file that exists but fails a check is treated differently from a missing one: cleanup becomes
// pending and crash reports go off, while a missing file gives the opposite of both. The two
// markers are expected to be carried over from the bad file when they can be read, so that pending
// work is not forgotten.
TEST_P(AppConfigDoubtfulTest, UntrustedFileGivesDoubtfulRecordWithKeptMarkers) {
  spit(path_, GetParam().text);
  const AppConfig config = AppConfig::load(path_);
  EXPECT_TRUE(config.cache_cleanup_pending);
  EXPECT_FALSE(config.crash_reports_enabled);
  EXPECT_FALSE(config.diagnostics_server_enabled);
  EXPECT_EQ(config.authentication_transition_pending, GetParam().auth_transition);
  EXPECT_EQ(config.sync_baseline_pending, GetParam().sync_baseline);
  EXPECT_EQ(slurp(path_), GetParam().text) << "the file is left untouched";
}

// Each text breaks one rule. A few are less plain: 7.0 is refused because a count of days must be
// an integer, 18446744073709551615 is 2^64 - 1 and does not fit a signed 64-bit integer, and an
// authentication marker that is no boolean counts as set. The repeated member is refused here
// although parse_lenient_json accepts one. The last text holds 1048576 letters, so the quotes and
// the member name take it past 1 MiB. Names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, AppConfigDoubtfulTest,
    ::testing::Values(
        DoubtfulCase{"bad_theme", R"({"theme": "blue"})", false, false},
        DoubtfulCase{"days_over_range", R"({"organization_offline_access_days": 91})", false, false},
        DoubtfulCase{"days_as_float", R"({"organization_offline_access_days": 7.0})", false, false},
        DoubtfulCase{"bool_as_number", R"({"organization_policy_checked_at": true})", false, false},
        DoubtfulCase{"negative_number", R"({"organization_policy_checked_at": -1})", false, false},
        DoubtfulCase{"huge_integer", R"({"organization_transcript_retention_days": 18446744073709551615})", false,
                     false},
        DoubtfulCase{"keeps_sync_baseline", R"({"theme": 3, "sync_baseline_pending": true})", false, true},
        DoubtfulCase{"invalid_auth_marker", R"({"authentication_transition_pending": "yes"})", true, false},
        DoubtfulCase{"keeps_auth_marker", R"({"app_icon": "x", "authentication_transition_pending": true})", true,
                     false},
        DoubtfulCase{"blank_owner", R"({"cache_owner_id": ""})", false, false},
        DoubtfulCase{"padded_owner", R"({"cache_owner_id": " id"})", false, false},
        DoubtfulCase{"not_object", "[1, 2]", false, false},
        DoubtfulCase{"server_url_plain_http_elsewhere", R"({"server_url": "http://evil.example.com"})", false, false},
        DoubtfulCase{"server_url_with_path", R"({"server_url": "https://api.example.com/v1"})", false, false},
        DoubtfulCase{"server_url_with_credentials", R"({"server_url": "https://user:pw@api.example.com"})", false,
                     false},
        DoubtfulCase{"server_url_not_a_url", R"({"server_url": "not a url"})", false, false},
        DoubtfulCase{"server_url_trailing_space", R"({"server_url": "https://api.example.com "})", false, false},
        DoubtfulCase{"server_url_keeps_markers",
                     R"({"server_url": "http://evil.example.com", "sync_baseline_pending": true})", false, true},
        DoubtfulCase{"syntax", "{\"theme\": ", false, false},
        DoubtfulCase{"nan", R"({"organization_policy_checked_at": NaN})", false, false},
        DoubtfulCase{"duplicate", R"({"theme": "dark", "theme": "light"})", false, false},
        DoubtfulCase{"not_utf8", "{\"organization_name\": \"\xFF\"}", false, false},
        DoubtfulCase{"over_limit", "{\"organization_name\": \"" + std::string(1048576, 'a') + "\"}", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppConfigTest, ValidFileLoadsEveryMemberAndIgnoresUnknownOnes) {
  // Values at the edge of what is accepted: 0 is a valid number of days, the integer 12 is fine
  // for a floating-point field, and plain http is allowed for localhost though it is refused for
  // other hosts above.
  spit(path_, R"({"theme": "dark", "language": null, "organization_offline_access_days": 0,
    "organization_policy_checked_at": 12, "cache_owner_id": "acc", "unknown": [1, {"x": 2}],
    "server_url": "http://localhost:8000", "device_id": "dev"})");
  const AppConfig config = AppConfig::load(path_);
  EXPECT_FALSE(config.cache_cleanup_pending);
  EXPECT_EQ(config.theme, "dark");
  EXPECT_EQ(config.language, "en");
  EXPECT_EQ(config.organization_offline_access_days, 0);
  EXPECT_EQ(config.organization_policy_checked_at, 12.0);
  EXPECT_EQ(config.cache_owner_id, "acc");
  EXPECT_EQ(config.device_id, "dev");
  EXPECT_EQ(config.server_url, "http://localhost:8000");
}

TEST_F(AppConfigTest, PersistFieldReplacesOnlyTheValueSpan) {
  // The uneven spaces around the colon and comma show whether the text was rewritten or only
  // edited. The "}" inside a string must not be taken for the end of the object.
  const std::string original = "{\n  \"theme\" :  \"light\" ,\n  \"extra\": {\"a\": [1, \"}\"]},\n  \"x\": 1\n}\n";
  spit(path_, original);
  ASSERT_TRUE(AppConfig::persist_field("theme", "dark", path_));
  EXPECT_EQ(slurp(path_), "{\n  \"theme\" :  \"dark\" ,\n  \"extra\": {\"a\": [1, \"}\"]},\n  \"x\": 1\n}\n");
}

TEST_F(AppConfigTest, PersistFieldAppendsAnAbsentMember) {
  spit(path_, "{}");
  ASSERT_TRUE(AppConfig::persist_field("auth_email", "\xC3\xA9@x", path_));
  // In an empty object the new member gets no comma in front.
  EXPECT_EQ(slurp(path_), "{\"auth_email\": \"\\u00e9@x\"}");

  spit(path_, "{\n  \"theme\": \"dark\"\n}\n");
  ASSERT_TRUE(AppConfig::persist_field("sync_cursor", nullptr, path_));
  // The member goes directly before the closing brace, after the newline that was already there,
  // which is why the comma starts a line. Existing text is not reformatted, and nullptr is written
  // as null.
  EXPECT_EQ(slurp(path_), "{\n  \"theme\": \"dark\"\n, \"sync_cursor\": null}\n");
}

TEST_F(AppConfigTest, PersistFieldRefusesWithoutWriting) {
  const std::string good = R"({"theme": "dark", "unknown": 1})";
  struct Case {
    const char* file;
    const char* name;
    Value value;
  };
  // The refusals come from two sides. With the good file, the name or the new value is wrong. With
  // the other files, "language" and "fr" are fine but the existing content is not: even a bad
  // member that is not being changed, such as theme "blue", blocks the update.
  const Case cases[] = {
      {good.c_str(), "not_a_field", 1},
      {good.c_str(), "theme", "blue"},
      {good.c_str(), "organization_offline_access_days", true},
      {good.c_str(), "organization_policy_checked_at", std::nan("")},
      {R"({"theme": "dark", "theme": "light"})", "language", "fr"},
      {R"({"theme": "blue"})", "language", "fr"},
      {R"({"x": NaN})", "language", "fr"},
      {"[]", "language", "fr"},
      {good.c_str(), "server_url", "http://evil.example.com"},
      {good.c_str(), "server_url", "https://api.example.com/v1"},
      {good.c_str(), "server_url", "https://user:pw@api.example.com"},
      {good.c_str(), "server_url", "not a url"},
      {good.c_str(), "server_url", 443},
      {R"({"server_url": "http://evil.example.com"})", "language", "fr"},
  };
  for (const auto& c : cases) {
    spit(path_, c.file);
    EXPECT_FALSE(AppConfig::persist_field(c.name, c.value, path_)) << c.file << " " << c.name;
    // A refusal must leave the bytes alone, not merely return false.
    EXPECT_EQ(slurp(path_), c.file);
  }
  // Without a file there is nothing to edit, and the call must fail without creating one.
  std::filesystem::remove(path_);
  EXPECT_FALSE(AppConfig::persist_field("language", "fr", path_));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(AppConfigTest, PersistFieldWritesAServiceUrlThatKeepsTheRule) {
  spit(path_, R"({"server_url": "https://api.example.com"})");
  // Plain http passes here because the host is a loopback address; the same scheme with an
  // ordinary host name is among the refusals above.
  ASSERT_TRUE(AppConfig::persist_field("server_url", "http://127.0.0.1:9000", path_));
  EXPECT_EQ(slurp(path_), R"({"server_url": "http://127.0.0.1:9000"})");
  EXPECT_EQ(AppConfig::load(path_).server_url, "http://127.0.0.1:9000");
}

TEST_F(AppConfigTest, PersistFieldWithEqualValueSucceedsWithoutWriting) {
  spit(path_, R"({"theme": "dark"})");
  const auto before = std::filesystem::last_write_time(path_);
  // Moves the timestamp an hour back so that a rewrite would be noticed. Without it, a write in
  // the same clock tick as spit could leave an equal time.
  std::filesystem::last_write_time(path_, before - std::chrono::hours(1));
  ASSERT_TRUE(AppConfig::persist_field("theme", "dark", path_));
  EXPECT_EQ(std::filesystem::last_write_time(path_), before - std::chrono::hours(1));
}

TEST_F(AppConfigTest, UnknownMembersSurvivePersistFieldAndAreDroppedBySave) {
  spit(path_, R"({"keep_me": {"nested": true}, "theme": "dark"})");
  ASSERT_TRUE(AppConfig::persist_field("language", "de", path_));
  EXPECT_EQ(slurp(path_), R"({"keep_me": {"nested": true}, "theme": "dark", "language": "de"})");
  // The order matters: persist_field edits the text and so keeps keep_me, while load ignores it
  // and the record has no place for it. The save that follows writes from the record alone, and
  // the member is gone.
  AppConfig config = AppConfig::load(path_);
  EXPECT_EQ(config.language, "de");
  config.save(path_);
  EXPECT_EQ(slurp(path_).find("keep_me"), std::string::npos);
}

}  // namespace
}  // namespace elvarin::core
