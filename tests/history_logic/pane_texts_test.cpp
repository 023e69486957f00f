// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "history_logic/canonical_account.h"
#include "history_logic/folder_deletion.h"
#include "history_logic/protection_read_only.h"

namespace elvarin::history_logic {
namespace {

struct FolderCase {
  std::int64_t count;
  const char* confirmation;
  const char* success;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << "count " << c.count; }

class FolderDeletionWording : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderDeletionWording, NeverSaysMeetingsAreDeleted) {
  EXPECT_EQ(folder_deletion_confirmation("Clients", GetParam().count), GetParam().confirmation);
  EXPECT_EQ(folder_deletion_success(GetParam().count), GetParam().success);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, FolderDeletionWording,
    ::testing::Values(
        FolderCase{0,
                   "“Clients” is empty. Deleting it removes only the folder. No meetings, transcripts, or notes will "
                   "be deleted.",
                   "Folder Deleted"},
        FolderCase{-4,
                   "“Clients” is empty. Deleting it removes only the folder. No meetings, transcripts, or notes will "
                   "be deleted.",
                   "Folder Deleted"},
        FolderCase{1,
                   "“Clients” contains 1 meeting. It will move to All Meetings. No meetings, transcripts, or notes "
                   "will be deleted.",
                   "Folder Deleted — 1 Meeting Moved to All Meetings"},
        FolderCase{2,
                   "“Clients” contains 2 meetings. They will move to All Meetings. No meetings, transcripts, or notes "
                   "will be deleted.",
                   "Folder Deleted — 2 Meetings Moved to All Meetings"}),
    [](const auto& info) { return info.param.count < 0 ? std::string("negative") : std::to_string(info.param.count); });

TEST(FolderDeletionWording, NameStandsAsGiven) {
  EXPECT_EQ(folder_deletion_confirmation("{0} {}", 3),
            "“{0} {}” contains 3 meetings. They will move to All Meetings. No meetings, transcripts, or notes will be "
            "deleted.");
}

TEST(CanonicalAccount, LowersAValidIdAndLeavesAnythingElse) {
  EXPECT_EQ(canonical_account("  0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01\n"), "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01");
  EXPECT_EQ(canonical_account("0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01"), "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01");
  for (const char* rejected :
       {"  not-an-id  ", "", " 0190a5d1-7c2e-4a4b-9f00-3c5d7e8f9a01 ", "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a0"}) {
    EXPECT_EQ(canonical_account(rejected), rejected);
  }
}

TEST(ProtectionReadOnly, FailsClosedOnlyWhenTheProviderFails) {
  std::vector<std::string> warnings;
  const WarningLine warn = [&](std::string_view line) { warnings.emplace_back(line); };
  EXPECT_FALSE(protection_read_only({}, warn));
  EXPECT_FALSE(protection_read_only([] { return false; }, warn));
  EXPECT_TRUE(protection_read_only([] { return true; }, warn));
  EXPECT_TRUE(warnings.empty());

  EXPECT_TRUE(protection_read_only([]() -> bool { throw std::runtime_error("account 42 at /home/x"); }, warn));
  EXPECT_TRUE(protection_read_only([]() -> bool { throw 7; }, warn));
  EXPECT_EQ(warnings, std::vector<std::string>(2, std::string(kReadOnlyProviderWarning)));
}

}  // namespace
}  // namespace elvarin::history_logic
