// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/self_check/probe_files.h"
#include "app/self_check/tracking_vault.h"
#include "ask/note_sample_extraction.h"
#include "core/error.h"
#include "security/in_memory_vault.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A vault whose deletes can be told to keep the entry, as a credential
// store that does not let go of a deleted item.
class StickyVault final : public security::KeyVault {
 public:
  std::optional<security::SecureBytes> get_secret(std::string_view name) override { return inner.get_secret(name); }
  void set_secret(std::string_view name, std::string_view value) override { inner.set_secret(name, value); }
  // A refused delete returns normally, as if it had worked. The caller can notice it only by
  // reading the entry back.
  void delete_secret(std::string_view name) override {
    ++deletes;
    if (sticky_deletes_left > 0) {
      --sticky_deletes_left;
      return;
    }
    inner.delete_secret(name);
  }

  security::InMemoryVault inner;
  // How many of the coming deletes are ignored, counted over all names together and not for each
  // name.
  int sticky_deletes_left = 0;
  int deletes = 0;
};

// A clock that moves only when the vault sleeps.
struct FakeTime {
  // Starts at the clock's epoch, so the time passed is the difference from a default time_point.
  steady_clock::time_point now{};
  std::vector<milliseconds> sleeps;
  // Both functions capture this object, which must therefore outlive the vault. A pause is
  // recorded and moves the time forward, so retry loops reach their limit without real waiting.
  TrackingVault::Timing timing() {
    return {[this] { return now; },
            [this](milliseconds pause) {
              sleeps.push_back(pause);
              now += pause;
            }};
  }
};

// The first delete is ignored by the store, so the vault throws and keeps the name, which leaves
// it open to another attempt. The second delete works, and only then is the name dropped.
TEST(TrackingVaultTest, ADeleteThatLeavesTheEntryFailsAndTheNameStaysRecorded) {
  auto sticky = std::make_shared<StickyVault>();
  FakeTime time;
  TrackingVault vault(sticky, time.timing());
  vault.set_secret("probe", "value");
  sticky->sticky_deletes_left = 1;
  EXPECT_THROW(vault.delete_secret("probe"), core::RuntimeError);
  EXPECT_EQ(vault.recorded(), std::set<std::string>{"probe"});
  vault.delete_secret("probe");
  EXPECT_TRUE(vault.recorded().empty());
  EXPECT_FALSE(sticky->get_secret("probe"));
}

TEST(TrackingVaultTest, CleanupRetriesEveryFiftyMillisecondsUntilTheEntriesAreGone) {
  auto sticky = std::make_shared<StickyVault>();
  FakeTime time;
  TrackingVault vault(sticky, time.timing());
  vault.set_secret("b", "1");
  vault.set_secret("a", "2");
  // Round one uses two refusals and pauses. Round two uses the third on one entry, deletes the
  // other and pauses again. Round three deletes the last entry, which makes two pauses of 50 ms.
  sticky->sticky_deletes_left = 3;  // the first round fails for both, the second for one
  vault.cleanup();
  EXPECT_TRUE(vault.recorded().empty());
  EXPECT_FALSE(sticky->get_secret("a"));
  EXPECT_FALSE(sticky->get_secret("b"));
  EXPECT_EQ(time.sleeps, (std::vector<milliseconds>{milliseconds(50), milliseconds(50)}));
}

TEST(TrackingVaultTest, CleanupOfAStoreThatKeepsItsEntriesFailsAfterFifteenSeconds) {
  auto sticky = std::make_shared<StickyVault>();
  FakeTime time;
  TrackingVault vault(sticky, time.timing());
  vault.set_secret("probe", "value");
  // Far more refusals than the roughly 300 rounds of 50 ms that fit into 15 seconds, so the store
  // never gives in.
  sticky->sticky_deletes_left = 1'000'000;
  EXPECT_THROW(vault.cleanup(), core::RuntimeError);
  EXPECT_GE(time.now - steady_clock::time_point{}, std::chrono::seconds(15));
  // The upper bound leaves room for the last pause to run past the limit, but not for two full
  // extra pauses.
  EXPECT_LT(time.now - steady_clock::time_point{}, std::chrono::seconds(15) + milliseconds(100));
  EXPECT_EQ(vault.recorded(), std::set<std::string>{"probe"});
}

// A name must be recorded even when the write throws, because the store may hold the value
// already. If only confirmed writes were recorded, the cleanup would miss this entry.
TEST(TrackingVaultTest, AWriteThatFailsIsStillErasedByTheCleanup) {
  class FailingWrites final : public security::KeyVault {
   public:
    std::optional<security::SecureBytes> get_secret(std::string_view name) override { return inner.get_secret(name); }
    void set_secret(std::string_view name, std::string_view value) override {
      inner.set_secret(name, value);  // stored, then the store reports a failure
      throw core::RuntimeError("The write was not confirmed.");
    }
    void delete_secret(std::string_view name) override { inner.delete_secret(name); }
    security::InMemoryVault inner;
  };
  auto failing = std::make_shared<FailingWrites>();
  FakeTime time;
  TrackingVault vault(failing, time.timing());
  EXPECT_THROW(vault.set_secret("probe", "value"), core::RuntimeError);
  vault.cleanup();
  EXPECT_FALSE(failing->get_secret("probe"));
}

std::string extracted(const std::filesystem::path& folder, const std::string& name, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement. That flushes and closes the
  // file before the reader opens it.
  std::ofstream(folder / name, std::ios::binary) << bytes;
  return ask::extract_text(folder / name).text;
}

TEST(ProbeFilesTest, TheReadersFindTheTextOfTheSyntheticFiles) {
  test_support::TempDir folder;
  EXPECT_NE(
      extracted(folder.path(), "probe.pdf", synthetic_pdf("elvarin frozen pdf probe")).find("elvarin frozen pdf probe"),
      std::string::npos);
  // Both payloads are stored as UTF-16LE, and the extracted text must contain them in the narrow
  // form searched for below.
  const std::string message =
      extracted(folder.path(), "probe.msg",
                synthetic_compound_file({{"__substg1.0_0037001F", utf16le("elvarin frozen msg subject")},
                                         {"__substg1.0_1000001F", utf16le("elvarin frozen msg body")}}));
  EXPECT_NE(message.find("elvarin frozen msg subject"), std::string::npos) << message;
  EXPECT_NE(message.find("elvarin frozen msg body"), std::string::npos) << message;
}

TEST(ProbeFilesTest, TheCompoundFileHasItsFixedLayout) {
  const std::string file = synthetic_compound_file({{"a", "x"}, {"b", "y"}, {"c", "z"}});
  // Header, allocation table, directory and three streams of eight sectors.
  EXPECT_EQ(file.size(), 512u * 3 + 3 * 4096u);
  // The first eight bytes are the signature by which compound files are recognised.
  EXPECT_EQ(file.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  // Each stream fills 4096 bytes even when its payload is a single byte. The payloads therefore
  // begin at 1536, 5632 and 9728, in the order given.
  EXPECT_EQ(file[512 * 3], 'x');
  EXPECT_EQ(file[512 * 3 + 4096], 'y');
  EXPECT_EQ(file[512 * 3 + 2 * 4096], 'z');
}

TEST(ProbeFilesTest, InputsTheFormatsCannotHoldAreRefused) {
  // Parentheses and backslashes have a special meaning in PDF strings. The compound file cases
  // each go one past a limit: four streams, a name of 32 characters and a payload of 4097 bytes.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"pdf parenthesis", [] { (void)synthetic_pdf("a (b)"); }},
      {"pdf backslash", [] { (void)synthetic_pdf("a\\b"); }},
      {"four streams",
       [] {
         (void)synthetic_compound_file({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}});
       }},
      {"long name",
       [] {
         (void)synthetic_compound_file({{std::string(32, 'n'), ""}});
       }},
      {"large payload",
       [] {
         (void)synthetic_compound_file({{"a", std::string(4097, 'x')}});
       }},
  };
  for (const auto& [name, make] : cases) EXPECT_THROW(make(), core::ValueError) << name;
  // The largest accepted name and payload, 31 characters and 4096 bytes, show that the limits
  // themselves are still allowed.
  EXPECT_NO_THROW((void)synthetic_compound_file({{std::string(31, 'n'), std::string(4096, 'x')}}));
}

}  // namespace
}  // namespace elvarin::app
