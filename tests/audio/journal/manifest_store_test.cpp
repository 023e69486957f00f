// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/manifest_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/journal/journal_errors.h"
#include "audio/journal/journal_format.h"
#include "audio/journal/journal_test_support.h"
#include "audio/journal/recording_folder.h"
#include "security/in_memory_vault.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace elvarin::audio {
namespace {

namespace fs = std::filesystem;
using core::json::Value;
using test_support::raised;

// A complete manifest that the store accepts, so a test can spoil one field and know which one was
// refused. The times are exact in binary (1000.5, 2000.0), which lets tests compare them with
// plain equality.
Value manifest(const std::string& id = "rec-1") {
  return Value{{"version", 1},
               {"recording_id", id},
               {"meeting_id", "meet-1"},
               {"account_id", "acct"},
               {"service_url", "https://svc"},
               {"started_at", "2026-01-01T10:00:00Z"},
               {"source_kind", "mic-only"},
               {"participant_notification_confirmed", true},
               {"max_duration_seconds", 7200},
               {"created_epoch", 1000.5},
               {"expires_epoch", 2000.0},
               {"updated_epoch", 1000.5},
               {"state", "active"},
               {"lengths", {{"mic", 0}, {"loopback", 0}}}};
}

class ManifestStoreTest : public ::testing::Test {
 protected:
  ManifestStoreTest() : store_(dir_.path(), vault_, fs_, clock_, sleeper_) {
    // The tests write into this folder, and put() needs it as well: an ofstream creates a file but
    // no missing parent folder.
    RecordingFolder::open(dir_.path(), "rec-1", true, fs_);
  }
  fs::path path(const std::string& id = "rec-1") const {
    return dir_.path() / "recording-recovery" / id / "manifest.elmeta";
  }
  std::string bytes() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Writes the file directly, past the store, so a test can plant bytes the store would not
  // produce.
  void put(const std::string& content, const std::string& id = "rec-1") const {
    std::ofstream(path(id), std::ios::binary | std::ios::trunc) << content;
  }
  std::string read_refusal() {
    const auto error = raised<RecordingCorruptError>([&] { store_.read_manifest("rec-1"); });
    // An accepted manifest gives an empty text, so a missing refusal shows up as a failed
    // comparison with the expected message.
    return error ? error->message() : "";
  }

  test_support::TempDir dir_;
  test_support::FakeMonotonicClock clock_;
  test_support::FakeSleeper sleeper_{&clock_};
  FaultFileSystem fs_{&clock_};
  security::InMemoryVault vault_;
  // Declared last because members are built in this order and destroyed in reverse: the vault,
  // file system, clock and sleeper it is given exist before it and outlive it.
  ManifestStore store_;
};

TEST_F(ManifestStoreTest, WritesEncryptedAndReadsBackWithTheMissingDeadlineFilledIn) {
  Value written = manifest();
  written.erase("expires_epoch");
  store_.write_manifest(written);
  // Four letters and a version byte. The length 5 is passed explicitly to fix how many bytes are
  // compared.
  EXPECT_EQ(bytes().substr(0, 5), std::string("ELMF\x01", 5));
  EXPECT_EQ(bytes().find("acct"), std::string::npos);
  EXPECT_EQ(fs::status(path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const Value read = store_.read_manifest("rec-1");
  // Without a stored deadline the reader uses creation plus seven days: 1000.5 + 7 * 86400 =
  // 605800.5.
  EXPECT_EQ(read["expires_epoch"].get<double>(), 1000.5 + 604800.0);
  EXPECT_EQ(read["account_id"], "acct");
  const auto key = vault_.get_secret(RECORDING_KEY_SECRET_NAME);
  ASSERT_TRUE(key);
  // Base64 turns each started group of three bytes into four characters: 32 bytes make 11 groups,
  // so 44 characters, the last one padding.
  EXPECT_EQ(key->size(), 44u);
  EXPECT_EQ(key->text().back(), '=');
  // Nothing but the manifest is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ManifestStoreTest, EachInvalidFieldIsRefusedWithItsOwnText) {
  struct Case {
    const char* name;
    std::function<void(Value&)> change;
    const char* message;
  };
  // Several values are wrong by type and not by size: 5.0 is no integer, true is no number and 1
  // is no boolean. 86401 is one second over a day.
  const Case cases[] = {
      {"lengths fraction", [](Value& m) { m["lengths"]["mic"] = 5.0; },
       "The secure recording sample index is invalid."},
      {"created boolean", [](Value& m) { m["created_epoch"] = true; }, "The secure recording timestamp is invalid."},
      {"expires early", [](Value& m) { m["expires_epoch"] = 10.0; }, "The secure recording deadline is invalid."},
      {"state", [](Value& m) { m["state"] = "done"; }, "The secure recording state is invalid."},
      {"account", [](Value& m) { m["account_id"] = ""; }, "The secure recording account binding is invalid."},
      {"confirmation", [](Value& m) { m["participant_notification_confirmed"] = 1; },
       "The recording confirmation metadata is invalid."},
      {"duration", [](Value& m) { m["max_duration_seconds"] = 86401; },
       "The secure recording duration limit is invalid."},
      {"missing", [](Value& m) { m.erase("source_kind"); }, "The secure recording manifest is missing metadata."},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid manifest, so no earlier change can cause the refusal.
    // Writing accepts the bad value; the check under test is the one made on reading.
    Value changed = manifest();
    c.change(changed);
    store_.write_manifest(changed);
    EXPECT_EQ(read_refusal(), c.message) << c.name;
  }
}

TEST_F(ManifestStoreTest, ForeignVersionShortFileAndMovedManifestAreRefused) {
  store_.write_manifest(manifest());
  const std::string good = bytes();
  std::string version = good;
  // Index 4 is the version byte that follows the four letters.
  version[4] = 2;
  put(version);
  EXPECT_EQ(read_refusal(), "The secure recording manifest version is invalid.");
  // The cut keeps the letters and version intact, so the length is what gets refused.
  put(good.substr(0, 36));
  EXPECT_EQ(read_refusal(), "The secure recording manifest is incomplete.");
  std::string reserved = good;
  reserved[6] = 9;  // reserved bytes are not authenticated
  put(reserved);
  EXPECT_NO_THROW(store_.read_manifest("rec-1"));

  RecordingFolder::open(dir_.path(), "rec-2", true, fs_);
  // The same bytes under the same vault key read well as rec-1. In another recording's folder they
  // fail, so a manifest is tied to the recording it was written for.
  put(good, "rec-2");
  const auto moved = raised<RecordingCorruptError>([&] { store_.read_manifest("rec-2"); });
  ASSERT_TRUE(moved);
  EXPECT_STREQ(moved->what(), "The secure recording manifest failed authentication.");
}

TEST_F(ManifestStoreTest, MissingKeyIsNamedAsMissingNotAsTampering) {
  store_.write_manifest(manifest());
  security::InMemoryVault empty;
  // The files are unchanged and only the vault differs, so the message has to tell a lost key from
  // altered data.
  ManifestStore fresh(dir_.path(), empty, fs_, clock_, sleeper_);
  const auto missing = raised<RecordingCorruptError>([&] { fresh.read_manifest("rec-1"); });
  ASSERT_TRUE(missing);
  EXPECT_STREQ(missing->what(), "The Windows Credential Manager key for this recording is missing.");
}

TEST_F(ManifestStoreTest, DeniedRenameIsRetriedWithDoublingPausesThenGivenUp) {
  // Three renames are denied and the fourth succeeds, after pauses of 10, 20 and 40 ms on the fake
  // sleeper.
  fs_.rename_failures = 3;
  store_.write_manifest(manifest());
  const std::vector<std::chrono::steady_clock::duration> expected = {
      std::chrono::milliseconds(10), std::chrono::milliseconds(20), std::chrono::milliseconds(40)};
  EXPECT_EQ(sleeper_.sleeps(), expected);

  // Far more denials than doubling pauses can use up within the quarter second allowed below, so
  // the write has to give up.
  fs_.rename_failures = 1000;
  Value newer = manifest();
  newer["state"] = "sealed";
  const auto denied = raised<core::OSError>([&] { store_.write_manifest(newer, std::nullopt, Seconds{0.25}); });
  ASSERT_TRUE(denied);
  // The caller sees the error of the denied rename itself, not a general timeout.
  EXPECT_EQ(denied->errno_value(), EACCES);
  fs_.rename_failures = 0;
  EXPECT_EQ(store_.read_manifest("rec-1")["state"], "active");  // the earlier manifest stays
  // The abandoned write has also removed its temporary file; a leftover would make this count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(path().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ManifestStoreTest, PlantedLinkAsManifestIsRefused) {
  store_.write_manifest(manifest());
  const fs::path aside = dir_.path() / "aside";
  fs::rename(path(), aside);
  // The link leads to a manifest that is valid in itself, so the link is the reason for the
  // refusal. Writing is refused too, instead of replacing the link or following it.
  fs::create_symlink(aside, path());
  EXPECT_EQ(read_refusal(), "The encrypted recording contains an unsafe filesystem link.");
  EXPECT_THROW(store_.write_manifest(manifest()), RecordingCorruptError);
}

TEST(KeyText, OnlyTheCanonicalStandardBase64OfThirtyTwoBytesIsAKey) {
  std::byte raw[32];
  // The largest value is 31 * 7 = 217, so each one fits a byte and no two are alike.
  for (int i = 0; i < 32; ++i) raw[i] = static_cast<std::byte>(i * 7);
  const security::SecureBytes text = encode_key_text(raw);
  ASSERT_EQ(text.size(), 44u);
  const auto back = decode_key_text(text.text());
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::equal(back->bytes().begin(), back->bytes().end(), std::begin(raw)));
  std::string loose(text.text());
  // The next letter of the alphabet differs only in low bits that carry no data.
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 43 letters carry 258 bits for 256 bits of key, so the last letter has two spare zero bits and
  // its index is a multiple of four. Here the last byte is 217, the letter is k (36), and l (37)
  // decodes to the same bytes in a lax decoder. Adding one cannot run off the alphabet, as the
  // highest such index is 60.
  loose[42] = alphabet[alphabet.find(loose[42]) + 1];
  // Spare bits set, padding missing, and padding added: three spellings a lenient decoder might
  // take for the same key.
  for (const std::string& bad : {loose, std::string(text.text()).substr(0, 43), std::string(text.text()) + "===="}) {
    EXPECT_FALSE(decode_key_text(bad)) << bad;
  }
}

}  // namespace
}  // namespace elvarin::audio
