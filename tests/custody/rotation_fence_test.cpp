// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Rotation fences in a real folder: the settlement after a key-status
// refresh, damaged and missing fence files failing closed, a linked folder,
// sharing conflicts, and the launch-time clearing over the real custody
// store.
#include "custody/rotation_fence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crypto/base64url.h"
#include "custody/custody_startup_lifecycle.h"
#include "custody/custody_store.h"
#include "custody/key_status_reader.h"
#include "custody/rotation_fence_host.h"
#include "custody/rotation_fence_store.h"
#include "custody_fixtures.h"
#include "security/in_memory_vault.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::custody {
namespace {

using core::json::Value;
using namespace std::chrono_literals;

// fence_text spells the same number out as updated_at, so the exact text comparisons hold only
// while both agree.
constexpr double kNow = 1767225600.0;
// Served instead of kKeyId wherever a test needs the account's key to belong to another device.
const std::string kOtherKeyId = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9aee";

// A file that can't be opened reads as an empty string, so a missing fence shows up as a failed
// comparison and not as an exception. Binary mode keeps the bytes as they are on disk.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content. The stream is a temporary that closes at the end of the statement,
// so a store made on the next line reads the complete text.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Member order and blanks matter, because tests compare this text byte for byte with what the
// store wrote. The epochs are passed as text so that a caller can also place null, 7.0 or a number
// beyond the range.
std::string fence_text(const std::string& account, bool raised, const std::string& raised_epoch,
                       const std::string& confirmed) {
  return R"({"version": 1, "account_id": ")" + account + R"(", "raised": )" + (raised ? "true" : "false") +
         R"(, "raised_epoch": )" + raised_epoch + R"(, "last_confirmed_epoch": )" + confirmed +
         R"(, "updated_at": 1767225600.0})";
}

// lstat looks at the path itself, so a link would report its own mode and not that of its target.
// The mask drops the file-type bits and leaves the permissions, such as 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// A fence store over a private folder whose file-system steps can be made
// to fail, one errno per attempt, per step name.
class FenceFixture : public ::testing::Test {
 protected:
  // The fixture creates neither of these two levels itself, which lets a test assert that a mere
  // read leaves no folder behind.
  std::filesystem::path folder() const { return temp_.path() / "data" / "Elvarin.RotationFence"; }
  std::filesystem::path file(const std::string& account = kAccount) const { return folder() / (account + ".json"); }

  // A new store has no snapshot from an earlier one, so tests call this again when they want the
  // file itself to be read. The options point at sleeper_ and capture this, so a store must not
  // outlive the fixture.
  std::unique_ptr<RotationFenceStore> make_store() {
    RotationFenceStore::Options options;
    options.clock = [] { return kNow; };
    options.sleeper = &sleeper_;
    options.before_step = [this](std::string_view step) {
      // Counted before the failure is decided, so failed attempts are included: three failures
      // followed by a success leave a count of 4.
      ++steps_[std::string(step)];
      std::deque<int>& queued = failures_[std::string(step)];
      if (queued.empty()) return;
      const int error = queued.front();
      // With keep_failing_ set the first errno stays queued and meets each later attempt;
      // otherwise one entry is used up per attempt and the step succeeds once the queue is empty.
      if (!keep_failing_) queued.pop_front();
      throw core::OSError("scripted", error);
    };
    return std::make_unique<RotationFenceStore>(folder(), std::move(options));
  }
  // Replaces what is still queued for the step instead of adding to it, so a test can switch from
  // an endless EACCES to EIO with one call.
  void fail(const std::string& step, std::vector<int> errors) { failures_[step].assign(errors.begin(), errors.end()); }

  test_support::TempDir temp_;
  test_support::FakeSleeper sleeper_;
  std::map<std::string, std::deque<int>> failures_;
  std::map<std::string, int> steps_;
  bool keep_failing_ = false;
};

// The window as the settlement reads it.
class FakeHost final : public RotationHost {
 public:
  std::optional<std::string> account_of_record() const override { return account; }
  KeyStatusReader* key_status() const override { return reader; }
  std::shared_ptr<RotationFenceStore> rotation_fence_store() const override { return store; }
  // The throwing branch plays a custody worker that can't answer, which differs from an answer of
  // no key. The settlement has to cope with the exception itself.
  std::optional<std::string> rotation_local_key_id() const override {
    if (local_key_fails) throw core::RuntimeError("custody worker gone");
    return local_key;
  }
  bool shutdown_in_progress() const override { return shutting_down; }
  Page current_page() const override { return page; }
  // Counts instead of setting a flag, so a test can tell a page opened once from one opened again
  // at a repeated settlement.
  void open_custody_status() override { ++opened; }

  std::optional<std::string> account = kAccount;
  // Not owned: the fixture's reader_ holds the object, and a test that replaces the host must set
  // this pointer again.
  KeyStatusReader* reader = nullptr;
  std::shared_ptr<RotationFenceStore> store;
  std::optional<std::string> local_key = kKeyId;
  bool local_key_fails = false;
  bool shutting_down = false;
  Page page = Page::kOther;
  int opened = 0;
};

// A settlement fixture: the reader serves the key the test names at the
// epoch it names.
class SettlementTest : public FenceFixture {
 protected:
  void SetUp() override {
    store_ = std::shared_ptr<RotationFenceStore>(make_store());
    KeyStatusReader::Ports ports;
    ports.account_provider = [] { return std::optional<std::string>(kAccount); };
    // Reads served_key_ and served_epoch_ when the fetch runs, not when the port is set up, so
    // settle can change the answer before a refresh without building a new reader.
    ports.fetch_user_key = [this](const std::string&) {
      return Value{{"key_id", served_key_},
                   {"public_key", crypto::encode_base64url(run(0x60, 32))},
                   {"wrapped_private_key", sample_blob(1)},
                   {"recovery_revision", 1},
                   {"status", "active"},
                   {"key_epoch", served_epoch_}};
    };
    ports.clock = [] { return kNow; };
    reader_ = std::make_unique<KeyStatusReader>(std::move(ports));
    host_.reader = reader_.get();
    host_.store = store_;
  }

  // One key-status flight and the host's settle step after it.
  void settle(const std::string& key, std::int64_t epoch) {
    served_key_ = key;
    served_epoch_ = epoch;
    // Drops what the reader holds from the previous call so that the refresh below is a new
    // flight, even for the same account.
    reader_->clear_account();
    // A failed ASSERT leaves only this helper, and the calling test goes on. No wait follows, so
    // the settlement relies on the fetch being finished when refresh returns.
    ASSERT_EQ(reader_->refresh(kAccount), RefreshDispatch::STARTED);
    on_key_status_settled(host_, kAccount);
  }

  std::shared_ptr<RotationFenceStore> store_;
  std::unique_ptr<KeyStatusReader> reader_;
  FakeHost host_;
  std::string served_key_ = kKeyId;
  std::int64_t served_epoch_ = 0;
};

TEST_F(SettlementTest, AFirstSightingRecordsTheEpochAndAnotherDevicesNewerKeyRaisesOnce) {
  settle(kOtherKeyId, 7);  // first sighting, even of another key, never raises
  // The other device's epoch 7 becomes the confirmed starting point. Only an epoch beyond it, such
  // as the 8 served next, counts as a rotation.
  EXPECT_EQ(store_->current(kAccount), RotationFence::down(7));
  EXPECT_EQ(read_text(file()), fence_text(kAccount, false, "null", "7"));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(folder()), 0700u);

  settle(kOtherKeyId, 8);
  // The fence keeps both numbers: 8 is the epoch that raised it, and 7 the last one confirmed
  // before that.
  EXPECT_EQ(store_->current(kAccount), RotationFence::raised_at(8, 7));
  EXPECT_EQ(host_.opened, 1);
  EXPECT_TRUE(rotation_raised_provider(host_)());
  settle(kOtherKeyId, 8);
  EXPECT_EQ(host_.opened, 1);
  // The reader still holds epoch 8, at which the fence already stands, so settling again reports
  // no new raise.
  EXPECT_FALSE(settle_rotation_fence(host_, kAccount));

  // This device's key never lowers a raised fence.
  settle(kKeyId, 9);
  // Epoch 9 is also not taken into the confirmed history: while the fence is up, both of its
  // numbers stay as they were.
  EXPECT_EQ(store_->current(kAccount), RotationFence::raised_at(8, 7));
  settle(kOtherKeyId, 10);
  // A still newer foreign key moves the raised epoch from 8 to 10, while the confirmed 7 stays. A
  // later clearing must therefore reach 10.
  EXPECT_EQ(store_->current(kAccount), RotationFence::raised_at(10, 7));
  EXPECT_EQ(read_text(file()), fence_text(kAccount, true, "10", "7"));
}

TEST_F(SettlementTest, ThisDevicesKeyConfirmsAndAnUnknownLocalKeyCountsAsAnother) {
  settle(kKeyId, 7);
  settle(kKeyId, 9);
  EXPECT_EQ(store_->current(kAccount), RotationFence::down(9));
  settle(kOtherKeyId, 8);  // not beyond the confirmed history
  EXPECT_EQ(store_->current(kAccount), RotationFence::down(9));

  // The served key really is this device's, but the host can't say so. Epoch 10 lies beyond the
  // confirmed 9, so the doubt raises the fence instead of confirming the epoch.
  host_.local_key_fails = true;
  settle(kKeyId, 10);
  EXPECT_EQ(store_->current(kAccount), RotationFence::raised_at(10, 9));
  EXPECT_EQ(host_.opened, 1);
}

TEST_F(SettlementTest, ThePageOpensOnlyWhenNoCustodyPageIsShownAndTheAppStays) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> change;
  };
  const std::vector<Case> cases = {
      {"shutting down", [](FakeHost& h) { h.shutting_down = true; }},
      {"status page shown", [](FakeHost& h) { h.page = RotationHost::Page::kCustodyStatus; }},
      {"restore page shown", [](FakeHost& h) { h.page = RotationHost::Page::kCustodyRestore; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the fence raised by the previous case would still stand, and this device's key
    // at epoch 1 could not lower it.
    store_->forget(kAccount);
    // Clears the flags and the opened count of the previous case, but also the reader and the
    // store, which have to be attached again.
    host_ = FakeHost{};
    host_.reader = reader_.get();
    host_.store = store_;
    // Epoch 1 is confirmed before the host changes, so that epoch 2 is a true rotation. The case
    // then shows that holding back the page does not hold back the fence.
    settle(kKeyId, 1);
    c.change(host_);
    settle(kOtherKeyId, 2);
    EXPECT_TRUE(store_->current(kAccount).raised());
    EXPECT_EQ(host_.opened, 0);
  }
}

TEST_F(SettlementTest, ASettlementForAnotherAccountOrWithoutAStoreChangesNothing) {
  settle(kKeyId, 3);
  served_key_ = kOtherKeyId;
  served_epoch_ = 4;
  // Refreshes without settling: the reader now holds another key at epoch 4 while the fence is
  // down at 3. A raise is thus pending, and the refusals below can only come from the account
  // argument.
  reader_->clear_account();
  reader_->refresh(kAccount);
  EXPECT_FALSE(settle_rotation_fence(host_, kOtherAccount));
  EXPECT_FALSE(settle_rotation_fence(host_, std::nullopt));
  EXPECT_FALSE(settle_rotation_fence(host_, " "));
  EXPECT_EQ(store_->current(kAccount), RotationFence::down(3));
  // The same account in another letter case and with blanks around is the same account.
  EXPECT_TRUE(settle_rotation_fence(host_, " 0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01 "));

  host_.store.reset();
  // A missing store throws from the two direct calls, whereas on_key_status_settled, the step run
  // after a flight, keeps the exception from its caller.
  EXPECT_THROW(settle_rotation_fence(host_, kAccount), RotationHostMisconfigured);
  EXPECT_THROW(rotation_raised_provider(host_), RotationHostMisconfigured);
  EXPECT_NO_THROW(on_key_status_settled(host_, kAccount));
  host_.store = store_;
  host_.account.reset();
  // The fence for kAccount was raised above and still is; without an account of record the
  // provider answers false all the same.
  EXPECT_FALSE(rotation_raised_provider(host_)());
}

TEST_F(FenceFixture, DamagedFenceFilesFailClosedUntilASettlementRepairsThem) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The valid text from which cases are cut. Dropping its last character removes the closing
  // brace, so one more member can be appended.
  const std::string good = fence_text(kAccount, false, "null", "7");
  // In fence_text, index 12 is the version digit after {"version": and a blank. The duplicated
  // member repeats the same value, so it is the repetition that is refused. The epoch 2147483648
  // is one past the largest accepted. Trailing blanks are legal JSON, so the long case is refused
  // for its size.
  const std::vector<Case> cases = {
      {"an extra member", good.substr(0, good.size() - 1) + R"(, "note": 1})"},
      {"a duplicated member", good.substr(0, good.size() - 1) + R"(, "raised": false})"},
      {"a member missing", R"({"version": 1, "account_id": ")" + kAccount +
                               R"(", "raised": false, "raised_epoch": null, "updated_at": 1.0})"},
      {"version 2", fence_text(kAccount, false, "null", "7").replace(12, 1, "2")},
      {"version true", fence_text(kAccount, false, "null", "7").replace(12, 1, "true")},
      {"raised without an epoch", fence_text(kAccount, true, "null", "7")},
      {"an epoch while down", fence_text(kAccount, false, "8", "7")},
      {"another account", fence_text(kOtherAccount, false, "null", "7")},
      {"an epoch out of range", fence_text(kAccount, false, "null", "2147483648")},
      {"a negative epoch", fence_text(kAccount, false, "null", "-1")},
      {"an epoch as a float", fence_text(kAccount, false, "null", "7.0")},
      {"raised as 0", R"({"version": 1, "account_id": ")" + kAccount +
                          R"(", "raised": 0, "raised_epoch": null, "last_confirmed_epoch": 7, "updated_at": 1.0})"},
      {"updated_at as text", good.substr(0, good.find("1767")) + R"("now"})"},
      {"not JSON", "{\"version\": 1,"},
      {"empty", ""},
      {"a byte-order mark", "\xEF\xBB\xBF" + good},
      {"too long", good + std::string(5000, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(), c.text);
    // Made after the file is written and anew for each case, so that no snapshot from the case
    // before can answer.
    auto store = make_store();
    EXPECT_EQ(store->current(kAccount), RotationFence::unreadable_fence());
    // Unreadable counts as raised, so a caller that asks only raised() is stopped by a damaged
    // file as well.
    EXPECT_TRUE(store->current(kAccount).raised());
    // Launch-time clearing never lowers an unreadable fence.
    EXPECT_EQ(store->clear_if_installed(kAccount, 100), RotationFence::unreadable_fence());
    // The refused clearing also leaves the damaged bytes as they were, although 100 is higher than
    // the epochs in the cases that could pass for real ones.
    EXPECT_EQ(read_text(file()), c.text);
    // A settlement repairs it from this device's served epoch.
    EXPECT_EQ(store->confirm(kAccount, 9), RotationFence::down(9));
    EXPECT_EQ(read_text(file()), fence_text(kAccount, false, "null", "9"));
  }
  // The good text itself reads back.
  write_text(file(), fence_text(kAccount, true, "8", "7"));
  EXPECT_EQ(make_store()->current(kAccount), RotationFence::raised_at(8, 7));
}

TEST_F(FenceFixture, AMissingFileIsDownAndReadingCreatesNothing) {
  auto store = make_store();
  EXPECT_EQ(store->current(kAccount), RotationFence::down());
  EXPECT_FALSE(std::filesystem::exists(folder()));
  // A first raise without any confirmed history does not establish a rotation.
  EXPECT_EQ(store->raise_fence(kAccount, 5), RotationFence::down());
}

TEST_F(FenceFixture, AccountIdsInUpperCaseAddressTheSameFileAndInvalidOnesTouchNothing) {
  auto store = make_store();
  store->confirm("0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01", 4);
  EXPECT_EQ(read_text(file()), fence_text(kAccount, false, "null", "4"));
  EXPECT_EQ(make_store()->current(kAccount), RotationFence::down(4));

  steps_.clear();
  // The second id differs from the account's in one digit: its third group begins with 6 instead
  // of 7. That is enough to refuse it.
  for (const std::string bad : {"not-an-id", "0190a5d1-7c2e-6a4b-9f00-3c5d7e8f9a01", ""}) {
    EXPECT_EQ(store->current(bad), RotationFence::unreadable_fence());
    EXPECT_EQ(store->confirm(bad, 5), RotationFence::unreadable_fence());
  }
  // steps_ is filled by the before_step hook, so an empty map shows that the refused ids reached
  // no hooked file step.
  EXPECT_TRUE(steps_.empty());
}

TEST_F(FenceFixture, EpochsOutOfRangeChangeNothingAndWriteNothing) {
  auto store = make_store();
  store->confirm(kAccount, 4);
  steps_.clear();
  // The two values just outside the range, 0 to 2147483647. Each call answers the state already
  // held, down at 4, and not an unreadable fence as an invalid account id does.
  for (const std::int64_t epoch : {std::int64_t{-1}, std::int64_t{2147483648}}) {
    EXPECT_EQ(store->confirm(kAccount, epoch), RotationFence::down(4));
    EXPECT_EQ(store->raise_fence(kAccount, epoch), RotationFence::down(4));
    EXPECT_EQ(store->clear_if_installed(kAccount, epoch), RotationFence::down(4));
  }
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(store->confirm(kAccount, 2147483647), RotationFence::down(2147483647));
}

TEST_F(FenceFixture, ClearingNeedsTheRaisedEpochAndKeepsTheHigherConfirmedOne) {
  write_text(file(), fence_text(kAccount, true, "8", "7"));
  auto store = make_store();
  // Custody at epoch 7 lacks the key that raised the fence at 8. With 9 the condition is met, and
  // the higher of 9 and the confirmed 7 becomes the new confirmed epoch.
  EXPECT_EQ(store->clear_if_installed(kAccount, 7), RotationFence::raised_at(8, 7));
  EXPECT_EQ(store->clear_if_installed(kAccount, 9), RotationFence::down(9));
  EXPECT_EQ(read_text(file()), fence_text(kAccount, false, "null", "9"));
  // A clear of a down fence writes nothing.
  steps_.clear();
  // Epoch 12 is not recorded: clearing acts on a raised fence, and raising the confirmed epoch of
  // a lowered one is left to confirm.
  EXPECT_EQ(store->clear_if_installed(kAccount, 12), RotationFence::down(9));
  EXPECT_TRUE(steps_.empty());
}

TEST_F(FenceFixture, ALinkedFenceFolderIsNeverFollowed) {
  const std::filesystem::path elsewhere = temp_.path() / "elsewhere";
  // A valid fence for the same account, so a store that followed the link would answer down at 3
  // and not unreadable.
  write_text(elsewhere / (kAccount + ".json"), fence_text(kAccount, false, "null", "3"));
  std::filesystem::create_directories(folder().parent_path());
  std::filesystem::create_directory_symlink(elsewhere, folder());

  auto store = make_store();
  EXPECT_EQ(store->current(kAccount), RotationFence::unreadable_fence());
  // The write fails; the snapshot still answers the new state, and nothing lands behind the link.
  EXPECT_EQ(store->confirm(kAccount, 5), RotationFence::down(5));
  EXPECT_EQ(store->current(kAccount), RotationFence::down(5));
  EXPECT_EQ(read_text(elsewhere / (kAccount + ".json")), fence_text(kAccount, false, "null", "3"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere / (kAccount + ".tmp")));
  // The write must not get its way by replacing the link with a real folder either.
  EXPECT_TRUE(std::filesystem::is_symlink(folder()));
}

TEST_F(FenceFixture, SharingConflictsAreRetriedThreeTimesAndAFailedWriteAtTheNextPublish) {
  auto store = make_store();
  // Three conflicts use up the three retries, and the fourth attempt succeeds. The waits between
  // them double: 10, 20 and 40 ms.
  fail("replace", {EACCES, EPERM, EACCES});
  EXPECT_EQ(store->confirm(kAccount, 3), RotationFence::down(3));
  EXPECT_EQ(read_text(file()), fence_text(kAccount, false, "null", "3"));
  EXPECT_EQ(sleeper_.sleeps(), (std::vector<std::chrono::steady_clock::duration>{10ms, 20ms, 40ms}));

  // A conflict that never ends: the snapshot answers, the file keeps the old state.
  keep_failing_ = true;
  fail("replace", {EACCES});
  EXPECT_EQ(store->confirm(kAccount, 4), RotationFence::down(4));
  // Four attempts from the first confirm and four from this one, which gives up after its third
  // retry.
  EXPECT_EQ(steps_["replace"], 4 + 4);
  EXPECT_EQ(read_text(file()), fence_text(kAccount, false, "null", "3"));
  EXPECT_EQ(store->current(kAccount), RotationFence::down(4));

  // Another error is final at once.
  fail("replace", {EIO});
  // The epoch is unchanged, yet a write is tried because the file still lags behind the snapshot.
  // EIO is no sharing conflict, so a single attempt is added, making nine.
  EXPECT_EQ(store->confirm(kAccount, 4), RotationFence::down(4));
  EXPECT_EQ(steps_["replace"], 4 + 4 + 1);

  // Healed: the next confirm writes the state though nothing changed.
  failures_.clear();
  EXPECT_EQ(store->confirm(kAccount, 4), RotationFence::down(4));
  EXPECT_EQ(read_text(file()), fence_text(kAccount, false, "null", "4"));
  steps_.clear();
  EXPECT_EQ(store->confirm(kAccount, 4), RotationFence::down(4));
  // Now that the file agrees with the snapshot, repeating the same confirm costs no file step.
  EXPECT_TRUE(steps_.empty());
}

TEST_F(FenceFixture, ALeftoverTemporaryDoesNotBlockTheWrite) {
  // What a write that broke off halfway would leave. The next write has to get past it and must
  // not leave it lying beside the finished fence.
  write_text(folder() / (kAccount + ".tmp"), "half a fence");
  auto store = make_store();
  EXPECT_EQ(store->confirm(kAccount, 2), RotationFence::down(2));
  EXPECT_EQ(read_text(file()), fence_text(kAccount, false, "null", "2"));
  EXPECT_FALSE(std::filesystem::exists(folder() / (kAccount + ".tmp")));
}

TEST_F(FenceFixture, OneStorePerResolvedFolder) {
  const auto first = get_rotation_fence_store(folder());
  // The same folder spelled with a dot and a trailing separator. The pointers are compared,
  // because equal contents would not prove that one snapshot is shared.
  EXPECT_EQ(get_rotation_fence_store(folder() / "." / ""), first);
  EXPECT_NE(get_rotation_fence_store(temp_.path() / "other"), first);
  // Looking a store up is as free of side effects as reading a fence: the folder does not exist
  // yet.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

// A second store of the same files would publish its stale snapshot: here a
// confirm through the other path would lower the raised fence.
TEST_F(FenceFixture, PathsThatReachTheSameFolderShareItsStore) {
  namespace fs = std::filesystem;
  const fs::path real = temp_.path() / "real";
  struct Case {
    std::string name;
    fs::path first;
    fs::path second;
    // Changes the file system between the lookups, so the second path may run through a link or
    // folder that did not exist when the store was first registered.
    std::function<void()> prepare;  // after the first lookup, before the second
  };
  // Each case has its own folder a, b or c, so the first lookup yields a store without history. In
  // the second and third case the parent folder is still missing at that lookup and has to be
  // resolved from the part of the path that exists.
  const std::vector<Case> cases = {
      {"linked_parent", real / "a" / "Fences", temp_.path() / "to_a" / "Fences",
       [&] { fs::create_directory_symlink(real / "a", temp_.path() / "to_a"); }},
      {"linked_grandparent", temp_.path() / "to_real" / "b" / "sub" / "Fences", real / "b" / "sub" / "Fences",
       [&] { fs::create_directories(real / "b" / "sub"); }},
      {"parent_made_after_the_first_lookup", real / "c" / "Fences", temp_.path() / "to_c" / "Fences",
       [&] { fs::create_directory_symlink(real / "c", temp_.path() / "to_c"); }},
  };
  fs::create_directories(real / "a");
  fs::create_directory_symlink(real, temp_.path() / "to_real");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<RotationFenceStore> first = get_rotation_fence_store(c.first);
    EXPECT_EQ(first->confirm(kAccount, 3), RotationFence::down(3));
    c.prepare();
    const std::shared_ptr<RotationFenceStore> second = get_rotation_fence_store(c.second);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(second->current(kAccount), RotationFence::down(3));
    EXPECT_EQ(first->raise_fence(kAccount, 5), RotationFence::raised_at(5, 3));
    // With a shared snapshot, 4 meets the raised fence and changes nothing. A separate store would
    // still hold down at 3, accept 4 and write a lowered fence over the raised one.
    EXPECT_EQ(second->confirm(kAccount, 4), RotationFence::raised_at(5, 3));
    // Built directly and not through the lookup, so it has no shared snapshot and proves what the
    // file holds.
    EXPECT_EQ(RotationFenceStore(c.first).current(kAccount), RotationFence::raised_at(5, 3));
  }
}

// Launch-time clearing over the real custody store on an in-memory vault.
class LaunchReconciliationTest : public FenceFixture {
 protected:
  // Each call makes a new store over the same vault, so a saved record reaches the next store
  // through the vault alone, much as it would after a restart.
  std::shared_ptr<CustodyStore> custody() {
    CustodyStore::Options options;
    options.checkpoints_folder = temp_.path() / "checkpoints";
    options.wall_clock = [] { return kNow; };
    return std::make_shared<CustodyStore>(vault_, std::move(options));
  }
  // An empty epoch still saves a record, one that doesn't say which epoch its key belongs to. That
  // is not the same as having no custody.
  void save_full(std::optional<std::int64_t> epoch) {
    CustodyRecordFields fields = identity_fields();
    fields.key_epoch = epoch;
    custody()->save(CustodyRecord::make(std::move(fields)));
  }

  std::shared_ptr<security::InMemoryVault> vault_ = std::make_shared<security::InMemoryVault>();
};

TEST_F(LaunchReconciliationTest, FullCustodyAtTheRaisedEpochClearsAReadableFence) {
  struct Case {
    const char* name;
    std::string fence;
    std::optional<std::int64_t> custody_epoch;  // none: no record
    // Tells apart the two cases with an empty custody_epoch: a record saved without an epoch, and
    // no record at all.
    bool no_record;
    RotationFence expected;
  };
  const std::vector<Case> cases = {
      {"custody at the raised epoch", fence_text(kAccount, true, "8", "7"), 8, false, RotationFence::down(8)},
      {"custody beyond it", fence_text(kAccount, true, "8", "7"), 9, false, RotationFence::down(9)},
      {"custody behind it", fence_text(kAccount, true, "8", "7"), 7, false, RotationFence::raised_at(8, 7)},
      {"custody without an epoch", fence_text(kAccount, true, "8", "7"), std::nullopt, false,
       RotationFence::raised_at(8, 7)},
      {"no custody", fence_text(kAccount, true, "8", "7"), std::nullopt, true, RotationFence::raised_at(8, 7)},
      {"an unreadable fence", "{", 9, false, RotationFence::unreadable_fence()},
      {"a down fence", fence_text(kAccount, false, "null", "7"), 9, false, RotationFence::down(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh vault keeps the record of the previous case from standing in for custody in the case
    // that has none.
    vault_ = std::make_shared<security::InMemoryVault>();
    if (!c.no_record) save_full(c.custody_epoch);
    write_text(file(), c.fence);
    auto fences = make_store();
    // Custody at 8 or 9 reaches the raised epoch 8 and lowers the fence to its own epoch; 7 does
    // not. A fence that is already down keeps its 7 even though custody is at 9.
    reconcile_rotation_at_launch(custody().get(), fences.get(), kAccount);
    EXPECT_EQ(fences->current(kAccount), c.expected);
  }
  auto fences = make_store();
  // At launch the custody store, the fence store or the account may be absent. Each gap on its own
  // makes the step a no-op, not an error.
  EXPECT_NO_THROW(reconcile_rotation_at_launch(nullptr, fences.get(), kAccount));
  EXPECT_NO_THROW(reconcile_rotation_at_launch(custody().get(), nullptr, kAccount));
  EXPECT_NO_THROW(reconcile_rotation_at_launch(custody().get(), fences.get(), std::nullopt));
}

TEST_F(LaunchReconciliationTest, AReadyStartUpReconciliationClearsTheFenceBeforeItAnswers) {
  save_full(8);
  write_text(file(), fence_text(kAccount, true, "8", "7"));
  const std::shared_ptr<RotationFenceStore> fences(make_store());
  const auto lifecycle = std::make_unique<CustodyStartupLifecycle>(
      [this](std::shared_ptr<security::KeyVault>) { return custody(); }, CustodyStartupLifecycle::CoordinatorFactory{},
      [this] { return std::shared_ptr<security::KeyVault>(vault_); });

  // Without a fence store the lifecycle has no fence step.
  ASSERT_TRUE(lifecycle->reconcile(kAccount));
  // Custody at epoch 8 would be enough to clear this fence, so its staying up shows that the
  // clearing depends on the store being set.
  EXPECT_EQ(fences->current(kAccount), RotationFence::raised_at(8, 7));

  // Ends the first run, so that the reconcile below goes through start-up again, this time with
  // the fence store in place.
  lifecycle->release();
  lifecycle->set_rotation_fence_store(fences);
  EXPECT_EQ(lifecycle->rotation_fence_store(), fences);
  const std::optional<ReconcileResult> result = lifecycle->reconcile(kAccount);
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Reconciliation>(result->outcome));
  // Checked directly after reconcile returns, with no wait, so a clearing moved to a later moment
  // would fail here. The file is compared too, since the snapshot alone could hide a failed write.
  EXPECT_EQ(fences->current(kAccount), RotationFence::down(8));
  EXPECT_EQ(read_text(file()), fence_text(kAccount, false, "null", "8"));
}

}  // namespace
}  // namespace elvarin::custody
