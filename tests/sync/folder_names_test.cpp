// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/folder_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "support/scoped_time_zone.h"

namespace elvarin::sync {
namespace {

// The created_at here differs from the cached folder's 2024 date, so every expected folder below
// also shows that the creation time comes from the wire and not from the cache.
api::RemoteFolder wire(std::optional<std::string> name, std::optional<std::int64_t> revision) {
  api::RemoteFolder folder;
  folder.id = "f-1";
  folder.name = std::move(name);
  folder.created_at = "2025-03-01T23:30:00Z";
  folder.name_revision = revision;
  return folder;
}

TEST(LocalFolderFromRemote, PrefersWirePlaintextThenOpenedThenCachedName) {
  const core::Folder cached{"f-1", "Cached", "2024-01-01T00:00:00Z", 2, "sealed"};
  EXPECT_EQ(local_folder_from_remote(wire("Plain", 5), cached, "Opened"),
            (core::Folder{"f-1", "Plain", "2025-03-01T23:30:00Z", 5, "plaintext"}));
  EXPECT_EQ(local_folder_from_remote(wire(std::nullopt, 6), cached, "Opened"),
            (core::Folder{"f-1", "Opened", "2025-03-01T23:30:00Z", 6, "sealed"}));
  // With no readable name the cached one stays, and so does its revision: 2, not the wire's 7.
  // Pairing the old name with 7 would claim a revision this device never opened.
  EXPECT_EQ(local_folder_from_remote(wire(std::nullopt, 7), cached, std::nullopt),
            (core::Folder{"f-1", "Cached", "2025-03-01T23:30:00Z", 2, "sealed"}));
  // Nothing is known here, so the name is empty and the revision unset, although the wire carried
  // 7.
  EXPECT_EQ(local_folder_from_remote(wire(std::nullopt, 7), std::nullopt, std::nullopt),
            (core::Folder{"f-1", "", "2025-03-01T23:30:00Z", std::nullopt, "sealed"}));
}

struct LabelCase {
  std::string name;
  std::string created_at;
  // POSIX notation, where the sign counts hours west of UTC: "<-05>5" is five hours behind UTC and
  // "<+02>-2" is two hours ahead.
  const char* local_zone;  // TZ of this computer
  std::string label;
  friend void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.created_at << " in " << c.local_zone; }
};

class FolderDisplayNameTest : public ::testing::TestWithParam<LabelCase> {};

// Labels as shown in a zone two hours ahead of UTC; a time without an
// offset is this computer's local time, converted to the shown zone.
TEST_P(FolderDisplayNameTest, LabelsAProtectedFolderByItsLocalCreationDate) {
  // Must stay alive until the label is built, because a time without an offset is read in the
  // process's zone.
  const test_support::ScopedTimeZone local(GetParam().local_zone);
  const core::FixedOffsetZone zone(std::chrono::hours(2));
  EXPECT_EQ(folder_display_name(GetParam().name, GetParam().created_at, &zone), GetParam().label);
}

// 23:30Z plus two hours is 01:30 the next day, hence 03-02. Without an offset, 23:30 at +02 stays
// 23:30 on 03-01, while 20:30 at -05 is 01:30Z and shows as 03:30 on 03-02. A blank name counts as
// no name, and an unreadable date drops the date part.
INSTANTIATE_TEST_SUITE_P(
    Labels, FolderDisplayNameTest,
    ::testing::Values(LabelCase{"Team", "2025-03-01T23:30:00Z", "UTC0", "Team"},
                      LabelCase{"  ", "2025-03-01T23:30:00Z", "UTC0", "Protected folder · created 2025-03-02"},
                      LabelCase{"", "2025-03-01T23:30:00+00:00", "<-05>5", "Protected folder · created 2025-03-02"},
                      LabelCase{"", "2025-03-01T23:30:00", "UTC0", "Protected folder · created 2025-03-02"},
                      LabelCase{"", "2025-03-01T23:30:00", "<+02>-2", "Protected folder · created 2025-03-01"},
                      LabelCase{"", "2025-03-01T20:30:00", "<-05>5", "Protected folder · created 2025-03-02"},
                      LabelCase{"", "yesterday", "UTC0", "Protected folder"}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

}  // namespace
}  // namespace elvarin::sync
