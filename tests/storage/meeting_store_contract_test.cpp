// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "storage/meeting_store.h"
#include "store_test_support.h"

namespace elvarin::storage {
namespace {

// The smallest store the contract allows: the abstract operations only.
class MinimalStore final : public MeetingStore {
 public:
  // Records ids in the order save is called, which makes the inherited save_many observable.
  std::vector<std::string> saved;
  // The base class can reach these folders only through list_folders, so the inherited folder_ids
  // and get_folder must work from that call.
  std::vector<core::Folder> folders;

  void save(const core::Meeting& meeting) override { saved.push_back(meeting.id); }
  std::optional<core::Meeting> get(std::string_view) override { return std::nullopt; }
  std::vector<core::Meeting> list() override { return {}; }
  void delete_meeting(std::string_view) override {}
  void set_flagged(std::string_view, bool) override {}
  void set_folder(std::string_view, const std::optional<std::string>&) override {}
  void set_trashed(std::string_view, const std::optional<std::string>&) override {}
  std::vector<core::Folder> list_folders() override { return folders; }
  core::Folder create_folder(std::string_view) override { return {}; }
  void save_folder(const core::Folder&) override {}
  bool save_folder_if_newer(const core::Folder&, bool) override { return false; }
  void rename_folder(std::string_view, std::string_view) override {}
  void delete_folder(std::string_view) override {}
};

TEST(MeetingStoreContractTest, DefaultsServeAMinimalStore) {
  MinimalStore store;
  // The ids are deliberately out of order: a default that sorted them would save a, b, c and fail
  // the comparison below.
  const std::vector<core::Meeting> meetings{make_meeting("b"), make_meeting("a"), make_meeting("c")};
  store.save_many(meetings_from(meetings));
  EXPECT_EQ(store.saved, (std::vector<std::string>{"b", "a", "c"}));

  store.folders = {core::Folder{"2", "x", "t", std::nullopt, std::nullopt},
                   core::Folder{"1", "y", "t", std::nullopt, std::nullopt}};
  EXPECT_EQ(store.folder_ids(), (std::vector<std::string>{"2", "1"}));
  // The match is the second folder, so returning the first one regardless of id would fail; an
  // unknown id gives an empty optional.
  EXPECT_EQ(store.get_folder("1"), store.folders[1]);
  EXPECT_EQ(store.get_folder("3"), std::nullopt);

  // Repair queries answer with defaults on a store that keeps no repair state, whereas the calls
  // that record such state throw, as the next test checks.
  EXPECT_FALSE(store.folder_repair_complete("a"));
  EXPECT_FALSE(store.title_repair_complete("a"));
  EXPECT_FALSE(store.folder_repair_needed("a"));
  EXPECT_EQ(store.title_repair_progress("a"), TitleRepairProgress{});
}

TEST(MeetingStoreContractTest, OptionalOperationsFailAsNotSupported) {
  MinimalStore store;
  // The lambdas capture store by reference, so it has to outlive the list. A failure message gives
  // the position here, from 0 for mark_folder_repair_needed to 13 for consume_cache_reset.
  const std::vector<std::function<void()>> calls{
      [&] { store.mark_folder_repair_needed("a"); },
      [&] { store.mark_folder_repair_complete("a"); },
      [&] { store.mark_title_repair_complete("a"); },
      [&] { store.save_title_repair_progress("a", {}); },
      [&] { store.local_generation_snapshot(); },
      [&] { store.save_fenced(make_meeting("m"), {}); },
      [&] { store.save_many_fenced(meetings_from({}), {}); },
      [&] { store.prune_missing_meetings_if_generation_matches({}, {}); },
      [&] { store.meeting_ids(); },
      [&] { store.verify_readable(); },
      [&] { store.verify_key_matches_data(); },
      [&] { store.has_local_data(); },
      [&] { store.wipe_local_data(); },
      [&] { store.consume_cache_reset(); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    try {
      calls[i]();
      // This failure is not fatal, so the remaining calls still run. An exception of another type
      // is not caught here and ends the test as a failure.
      ADD_FAILURE() << "call " << i << " did not fail";
    } catch (const NotSupportedError& failure) {
      EXPECT_EQ(failure.message(), "This meeting store does not support the operation.");
    }
  }
}

}  // namespace
}  // namespace elvarin::storage
