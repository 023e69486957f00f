// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/note_style/note_style_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/note_style/note_style_admission.h"
#include "ui/note_style/note_style_operation.h"

namespace elvarin::ui::note_style {
namespace {

namespace fs = std::filesystem;

TEST(NoteStyleFilesTest, FilterListsTheReadableExtensionsSorted) {
  EXPECT_EQ(accepted_file_filter(), "Note files (*.docx *.htm *.html *.md *.msg *.pdf *.txt)");
}

TEST(NoteStyleFilesTest, InitialStatusByExtension) {
  const std::vector<std::pair<std::string, bool>> cases = {{"/n/a.txt", true},  {"/n/a.PDF", true},
                                                           {"/n/a.Docx", true}, {"/n/a.doc", false},
                                                           {"/n/a", false},     {"/n/a.rtf", false}};
  for (const auto& [path, supported] : cases) {
    const auto [state, detail] = initial_file_status(path);
    EXPECT_EQ(state, supported ? "Ready" : "Skipped") << path;
    EXPECT_EQ(detail, supported ? "" : std::string(UNSUPPORTED_HINT)) << path;
  }
}

TEST(NoteStyleFilesTest, CollectKeepsExistingFirstDropsRepeatsAndCaps) {
  std::vector<fs::path> fresh;
  for (int i = 0; i < 25; ++i) fresh.push_back("/notes/f" + std::to_string(i) + ".txt");
  const CollectedPaths first = collect_paths(fresh, {});
  ASSERT_EQ(first.paths.size(), MAX_FILES);
  EXPECT_TRUE(first.capped);
  EXPECT_EQ(first.paths.front(), fs::path("/notes/f0.txt"));
  EXPECT_EQ(first.paths.back(), fs::path("/notes/f19.txt"));

  const CollectedPaths again =
      collect_paths({"/notes/./f1.txt", "/notes/x/../f2.txt", "/notes/new.md"}, {"/notes/f1.txt", "/notes/f2.txt"});
  EXPECT_FALSE(again.capped);
  EXPECT_EQ(again.paths, (std::vector<fs::path>{"/notes/f1.txt", "/notes/f2.txt", "/notes/new.md"}));

  // Exactly twenty distinct paths are not capped.
  fresh.resize(20);
  EXPECT_FALSE(collect_paths(fresh, {}).capped);
}

TEST(NoteStyleFilesTest, DiscriminatorsAreTheShortestUnsharedParentTails) {
  const auto tails = parent_discriminators({"/a/x/notes.txt", "/b/x/notes.txt", "/c/other.txt", "/x/y/notes.txt"});
  EXPECT_EQ(tails, (std::vector<std::string>{"a/x", "b/x", "", "y"}));
  // The root counts as the outermost component.
  EXPECT_EQ(parent_discriminators({"/x/n.md", "/a/x/n.md"}), (std::vector<std::string>{"/x", "a/x"}));
}

TEST(NoteStyleFilesTest, CounterCountsCodePointsWithSeparators) {
  EXPECT_EQ(character_counter(""), "0 / 8,000");
  EXPECT_EQ(character_counter(std::string(1234, 'a')), "1,234 / 8,000");
  EXPECT_EQ(character_counter(std::string(8001, 'a')), "8,001 / 8,000");
  EXPECT_EQ(character_counter("\xC3\xA9\xE2\x80\x94"), "2 / 8,000");
}

TEST(NoteStyleAdmissionTest, UpdateGrowsTheEpochOnlyOnChange) {
  NoteStyleAdmission admission;
  EXPECT_EQ(admission.snapshot().epoch, 0);
  EXPECT_TRUE(admission.snapshot().writable);
  EXPECT_FALSE(admission.update(true, {std::nullopt, 0}));
  EXPECT_TRUE(admission.update(true, {"acct", 1}));
  EXPECT_TRUE(admission.update(false, {"acct", 1}));
  EXPECT_TRUE(admission.update(true, {"acct", 1}));  // a change back still moves the epoch
  const auto now = admission.snapshot();
  EXPECT_EQ(now.epoch, 3);
  EXPECT_EQ(now.owner, (AdmissionOwner{"acct", 1}));
}

TEST(NoteStyleAdmissionTest, ProtectionReadOnlyFailsClosedOnThrow) {
  EXPECT_FALSE(protection_read_only({}));
  EXPECT_TRUE(protection_read_only([] { return true; }));
  EXPECT_FALSE(protection_read_only([] { return false; }));
  EXPECT_TRUE(protection_read_only([]() -> bool { throw std::runtime_error("x"); }));
}

TEST(NoteStyleAdmissionTest, WorkerCheckRefusesRevokedMovedOrForeignOwner) {
  auto admission = std::make_shared<NoteStyleAdmission>();
  admission->update(true, {"acct", 1});
  std::optional<std::string> owner = "acct";
  std::int64_t generation = 1;
  auto revoked = std::make_shared<std::atomic<bool>>(false);
  const auto check = make_admission_check(
      revoked, admission, admission->snapshot().epoch, {"acct", 1}, [&] { return owner; }, [&] { return generation; });
  EXPECT_TRUE(check());
  generation = 2;
  EXPECT_FALSE(check());
  generation = 1;
  EXPECT_TRUE(check());
  revoked->store(true);
  EXPECT_FALSE(check());
  revoked->store(false);
  admission->update(false, {"acct", 1});
  admission->update(true, {"acct", 1});
  EXPECT_FALSE(check());  // the epoch moved
}

TEST(NoteStyleRunTest, TextFormLeavesTheDescriptionOut) {
  NoteStyleRun run;
  run.operation_id = 3;
  run.description = "secret words of the style";
  run.paths = {"/n/a.txt"};
  const std::string text = describe(run);
  EXPECT_NE(text.find("operation_id=3"), std::string::npos);
  EXPECT_NE(text.find("/n/a.txt"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace elvarin::ui::note_style
