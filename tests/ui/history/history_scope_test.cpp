// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/history/history_scope.h"

#include <gtest/gtest.h>

#include "storage/store_test_support.h"

namespace elvarin::ui::history {
namespace {

std::vector<std::string> ids(const std::vector<const core::Meeting*>& meetings) {
  std::vector<std::string> result;
  for (const core::Meeting* meeting : meetings) result.push_back(meeting->id);
  return result;
}

TEST(HistoryScopeTest, EachScopeKeepsItsMeetingsInStoreOrder) {
  std::vector<core::Meeting> meetings;
  for (const char* id : {"a", "b", "c", "d", "e"}) meetings.push_back(storage::make_meeting(id));
  meetings[0].flagged = true;
  meetings[1].folder_id = "f-1";
  meetings[1].flagged = true;
  meetings[2].trashed_at = "2026-03-01T00:00:00Z";
  meetings[2].flagged = true;
  meetings[3].trashed_at = "";  // an empty trash time is not in Trash
  meetings[4].folder_id = "f-1";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {"a", "b", "d", "e"}}, {"flagged", {"a", "b"}}, {"trash", {"c"}}, {"f-1", {"b", "e"}}, {"f-2", {}},
  };
  for (const auto& [scope, expected] : cases) EXPECT_EQ(ids(scoped_meetings(meetings, scope)), expected) << scope;
}

TEST(HistoryScopeTest, TitlesAndExistence) {
  const std::vector<core::Folder> folders = {{"f-1", "Clients", "2026-03-01T00:00:00Z", std::nullopt, std::nullopt},
                                             {"f-2", "  ", "2026-03-02T00:00:00Z", std::nullopt, std::nullopt}};
  EXPECT_EQ(scope_title(folders, ""), "All Meetings");
  EXPECT_EQ(scope_title(folders, "flagged"), "Flagged");
  EXPECT_EQ(scope_title(folders, "trash"), "Trash");
  EXPECT_EQ(scope_title(folders, "f-1"), "Clients");
  EXPECT_EQ(scope_title(folders, "f-2"), "Protected folder · created 2026-03-02");
  EXPECT_EQ(scope_title(folders, "gone"), "All Meetings");
  for (const char* scope : {"", "flagged", "trash", "f-1"}) EXPECT_TRUE(scope_exists(folders, scope)) << scope;
  EXPECT_FALSE(scope_exists(folders, "gone"));
  EXPECT_EQ(pager_caption(100, 250), "100 of 250 meetings");
}

TEST(HistoryScopeTest, EmptyCopyFollowsTheScope) {
  const std::pair<std::string, EmptyCopy> cases[] = {
      {"trash", {"Trash Is Empty", "Deleted meetings stay here for 14 days."}},
      {"flagged", {"Nothing Flagged", "Flag important meetings to find them fast."}},
      {"f-1", {"Nothing in This Folder", "Move a meeting here from All Meetings."}},
      {"", {"No Active Meetings", "Trash may still contain deleted meetings."}},
  };
  for (const auto& [scope, copy] : cases) EXPECT_EQ(empty_copy(true, scope), copy) << scope;
  EXPECT_EQ(empty_copy(false, "trash"), (EmptyCopy{"No Meetings Yet", "Your first transcript will appear here."}));
}

}  // namespace
}  // namespace elvarin::ui::history
