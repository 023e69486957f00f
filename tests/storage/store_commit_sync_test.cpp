// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A commit in the rollback-journal mode ends by deleting the journal; unless
// the folder is synced after that, a power cut can bring the journal back
// and the next open rolls the returned save back.
#include <gtest/gtest.h>

#include <vector>

#include "sqlite_fault_vfs.h"
#include "store_test_support.h"

namespace elvarin::storage {
namespace {

TEST(StoreCommitSyncTest, EveryJournalDeletionSyncsTheFolder) {
  StoreFixture fixture;
  FaultVfs vfs;
  vfs.skip_syncs = true;  // what is asked for is checked, not done
  std::vector<std::pair<std::string, bool>> deletions;
  vfs.deleted = [&](const std::string& file, bool sync_folder) { deletions.emplace_back(file, sync_folder); };
  {
    auto store = fixture.open();
    store->save(make_meeting("m1"));
    store->save_many(meetings_from(std::vector<core::Meeting>{make_meeting("m2"), make_meeting("m3")}));
    store->set_flagged("m1", true);
    store->set_trashed("m2", "2026-04-05T07:00:00Z");
    const core::Folder folder = store->create_folder("Projects");
    store->set_folder("m1", folder.id);
    store->rename_folder(folder.id, "Plans");
    store->mark_title_repair_complete("account");
    store->delete_meeting("m3");
    store->prune_missing_meetings_if_generation_matches({"m1"}, store->local_generation_snapshot());
    store->delete_folder(folder.id);
    store->wipe_local_data();
    store->save(make_meeting("m4"));  // a database created again after the wipe
  }
  std::size_t journals = 0;
  for (const auto& [file, sync_folder] : deletions) {
    if (!file.ends_with("-journal")) continue;
    ++journals;
    EXPECT_TRUE(sync_folder) << file;
  }
  EXPECT_GE(journals, 12u);
}

}  // namespace
}  // namespace elvarin::storage
