// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/note_style_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "cache_test_support.h"
#include "core/error.h"
#include "core/thread_role.h"
#include "core/uuid7.h"
#include "support/raised.h"

namespace elvarin::storage {
namespace {

using core::json::Value;
using test_support::raised;

// Exercises a note style store that keeps its styles as a JSON array in one file inside a per-test
// data folder. The tests put rows on disk either through the store or as raw bytes, then look at
// the result through list, verify_readable and the file itself. Listing is lenient and skips bad
// rows or reads a damaged file as empty, while verification throws on them. Writes trim and check
// their input first, and a refused or failed write must leave the previous bytes in place. The
// last tests also read the descriptor records that a save leaves behind.
NoteStyle style(std::string id, std::string name = "Brief", bool built_in = false) {
  return NoteStyle{std::move(id), std::move(name), "Write short notes.", false, built_in, "2026-01-02T03:04:05Z"};
}

// Builds a row that passes every check, so a test that alters one member knows which member caused
// the rejection.
Value row(std::string id) {
  return Value{{"id", std::move(id)}, {"name", "Brief"},   {"text", "Short."},
               {"is_default", false}, {"built_in", false}, {"updated_at", ""}};
}

class NoteStyleStoreTest : public CacheFolderTest {
 protected:
  std::filesystem::path file() const { return data() / STYLE_FILENAME; }
  // Bypasses the store, which would refuse to write the invalid rows some tests need.
  void write_rows(const Value& rows) { write_file(file(), rows.dump()); }
  // Opens a new store on each call, so the ids do not come from the instance under test.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& s : NoteStyleStore(data()).list()) out.push_back(s.id);
    return out;
  }
};

TEST_F(NoteStyleStoreTest, SavesTheDocumentedFileAndReadsItBack) {
  NoteStyleStore store(data());
  EXPECT_TRUE(store.list().empty());
  const NoteStyle stored{" s1 ", "  Résumé ", "\tKeep it short.\n", true, false, " 2026-01-02T03:04:05Z "};
  ASSERT_EQ(store.upsert(stored), (NoteStyle{"s1", "Résumé", "Keep it short.", true, false, "2026-01-02T03:04:05Z"}));
  // The exact text pins the member order, the two-space indent, the unescaped non-ASCII name and
  // the final newline.
  EXPECT_EQ(
      read_file(file()),
      "[\n  {\n    \"id\": \"s1\",\n    \"name\": \"Résumé\",\n    \"text\": \"Keep it short.\",\n"
      "    \"is_default\": true,\n    \"built_in\": false,\n    \"updated_at\": \"2026-01-02T03:04:05Z\"\n  }\n]\n");
  // The mask limits the comparison to the ordinary permission bits, which must be owner read and
  // write and nothing else.
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(store.list().at(0).name, "Résumé");
  // A temporary file left behind by the save would show up as a second name.
  EXPECT_EQ(folder_names(data()), std::vector<std::string>{std::string(STYLE_FILENAME)});
}

// Rows the reader must skip, each beside one good row.
struct BadRow {
  // Also becomes the test name suffix, so labels must be unique and use only letters, digits and
  // underscores.
  const char* label;
  Value row;
};

// googletest finds this through argument-dependent lookup and prints the label for the parameter.
void PrintTo(const BadRow& bad, std::ostream* out) { *out << bad.label; }

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class NoteStyleBadRowTest : public NoteStyleStoreTest, public ::testing::WithParamInterface<BadRow> {};

TEST_P(NoteStyleBadRowTest, IsSkippedByListAndRefusedByVerify) {
  // The good row comes along to show that one bad row does not discard its neighbours when
  // listing, yet is enough to fail verification.
  write_rows(Value::array({row("good"), GetParam().row}));
  EXPECT_EQ(ids(), std::vector<std::string>{"good"});
  const auto error = raised<core::ValueError>([&] { NoteStyleStore(data()).verify_readable(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), kStyleCacheMalformed);
}

// Takes base by value, so the caller's row stays unchanged; a member that is already there is
// overwritten.
Value with(Value base, const char* member, Value value) {
  base[member] = std::move(value);
  return base;
}
Value without(Value base, const char* member) {
  base.erase(member);
  return base;
}

// A flag of the wrong type is rejected here, although a missing flag reads as false in the next
// test. The 81-character name is one past the longest accepted there.
INSTANTIATE_TEST_SUITE_P(Rows, NoteStyleBadRowTest,
                         ::testing::Values(BadRow{"default_as_number", with(row("x"), "is_default", 1)},
                                           BadRow{"built_in_as_text", with(row("x"), "built_in", "true")},
                                           BadRow{"blank_name", with(row("x"), "name", "   ")},
                                           BadRow{"name_of_81", with(row("x"), "name", std::string(81, 'n'))},
                                           BadRow{"text_of_8001", with(row("x"), "text", std::string(8001, 't'))},
                                           BadRow{"id_missing", without(row("x"), "id")},
                                           BadRow{"time_as_number", with(row("x"), "updated_at", 5)},
                                           BadRow{"not_an_object", Value("x")}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(NoteStyleStoreTest, MissingFlagsAndTimeReadAsDefaultsAndNamesCountCodePoints) {
  std::string accented;  // 80 code points, 160 bytes
  for (int i = 0; i < 80; ++i) accented += "é";
  const Value sparse = without(without(without(row(" a "), "is_default"), "built_in"), "updated_at");
  // Row b survives only if the limit counts code points, since its 80 characters take 160 bytes.
  write_rows(Value::array({sparse, with(row("b"), "name", accented)}));
  const auto styles = NoteStyleStore(data()).list();
  ASSERT_EQ(styles.size(), 2u);
  EXPECT_EQ(styles[0], (NoteStyle{"a", "Brief", "Short.", false, false, ""}));
  EXPECT_NO_THROW(NoteStyleStore(data()).verify_readable());
}

TEST_F(NoteStyleStoreTest, ARepeatedMemberKeepsItsLastValueAndTheOtherRowsStay) {
  std::string repeated = row("b").dump();
  // Position 1 is just after the opening brace, so "First" precedes the dumped "Brief" and the
  // later value must win. The text is edited by hand because a Value object holds one value per
  // key.
  repeated.insert(1, R"("name": "First",)");
  write_file(file(), "[" + row("a").dump() + "," + repeated + "]");
  const auto styles = NoteStyleStore(data()).list();
  ASSERT_EQ(styles.size(), 2u);
  EXPECT_EQ(styles[1], (NoteStyle{"b", "Brief", "Short.", false, false, ""}));
  EXPECT_NO_THROW(NoteStyleStore(data()).verify_readable());
}

TEST_F(NoteStyleStoreTest, ListsTheFirst128AndVerifyRefusesMore) {
  Value rows = Value::array();
  // Rows s0 to s129 are written; listing stops after s127, and the two extra rows make
  // verification throw.
  for (int i = 0; i < 130; ++i) rows.push_back(row("s" + std::to_string(i)));
  write_rows(rows);
  const auto listed = ids();
  ASSERT_EQ(listed.size(), MAX_CACHED_STYLES);
  EXPECT_EQ(listed.back(), "s127");
  EXPECT_THROW(NoteStyleStore(data()).verify_readable(), core::ValueError);
}

TEST_F(NoteStyleStoreTest, DamagedFilesReadEmptyStayInPlaceAndAreReplacedOnSave) {
  NoteStyleStore store(data());
  EXPECT_NO_THROW(store.verify_readable());  // no file yet
  struct Damage {
    std::string bytes;
    // When true, the list must also come back empty.
    bool verify_fails;
  };
  const Damage damages[] = {
      {"[{\"id\": \"a\",", true},                                    // cut off
      {"[\"\xff\xfe\"]", true},                                      // not UTF-8
      {"{\"id\": \"a\"}", true},                                     // not an array
      {"[" + row("a").dump() + "," + row("a").dump() + "]", false},  // repeated ids are rows like any other
      {std::string(static_cast<std::size_t>(MAX_STYLE_CACHE_BYTES) + 1, ' '), true},
  };
  for (const Damage& damage : damages) {
    // The shortened text keeps the oversized case from filling the failure output.
    SCOPED_TRACE(damage.bytes.substr(0, 20));
    write_file(file(), damage.bytes);
    if (damage.verify_fails) {
      EXPECT_TRUE(store.list().empty());
      EXPECT_THROW(store.verify_readable(), core::Error);
    }
    EXPECT_EQ(read_file(file()), damage.bytes);  // reading never rewrites or moves it
    EXPECT_TRUE(moved_aside(file()).empty());
  }
  write_file(file(), "[{\"id\": \"a\",");
  // The damaged file counts as empty, so the save succeeds and the new file holds just this style.
  ASSERT_TRUE(store.upsert(style("fresh")));
  EXPECT_EQ(ids(), std::vector<std::string>{"fresh"});
}

TEST_F(NoteStyleStoreTest, UpsertReplacesInPlaceAndRefusesInvalidOrFull) {
  NoteStyleStore store(data());
  ASSERT_TRUE(store.upsert(style("a")));
  ASSERT_TRUE(store.upsert(style("b")));
  // An existing id keeps its position: the order stays a, b rather than becoming b, a.
  ASSERT_TRUE(store.upsert(style("a", "Renamed")));
  EXPECT_EQ(store.list().at(0).name, "Renamed");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));

  const std::string before = read_file(file());
  // Trimming takes the name from 83 characters to 81, which is still one too many.
  EXPECT_FALSE(store.upsert(style("c", " " + std::string(81, 'n') + " ")));
  EXPECT_FALSE(store.upsert(style("  ")));
  EXPECT_EQ(read_file(file()), before);

  std::vector<NoteStyle> full;
  for (std::size_t i = 0; i < MAX_CACHED_STYLES; ++i) full.push_back(style("s" + std::to_string(i)));
  store.replace_all(full);
  EXPECT_FALSE(store.upsert(style("new")));
  // Replacing s5 does not raise the count, so it is allowed in a full store where a new id is
  // refused.
  ASSERT_TRUE(store.upsert(style("s5", "Kept")));
  EXPECT_EQ(store.list().at(5).name, "Kept");
}

TEST_F(NoteStyleStoreTest, AddCountsOnlyCustomStyles) {
  NoteStyleStore store(data());
  std::vector<NoteStyle> styles;
  for (int i = 0; i < 5; ++i) styles.push_back(style("built" + std::to_string(i), "Built", true));
  // Leaves room for exactly one more custom style. Writing the bound as i + 1 avoids an unsigned
  // subtraction.
  for (std::size_t i = 0; i + 1 < MAX_CUSTOM_STYLES; ++i) styles.push_back(style("c" + std::to_string(i)));
  store.replace_all(styles);
  const auto added = store.add(" Mine ", " Text ");
  ASSERT_TRUE(added);
  EXPECT_TRUE(core::is_uuid7(added->id));
  // The id is generated, so the expected value borrows it and the other fields are compared
  // exactly.
  EXPECT_EQ(*added, (NoteStyle{added->id, "Mine", "Text", false, false, ""}));
  EXPECT_FALSE(store.add("One more", "Text"));
  EXPECT_EQ(store.list().size(), 5 + MAX_CUSTOM_STYLES);
}

TEST_F(NoteStyleStoreTest, ReplaceAllRefusesBadSnapshotsBeforeTouchingTheFile) {
  NoteStyleStore store(data());
  store.replace_all(std::vector<NoteStyle>{style("keep")});
  const std::string before = read_file(file());
  // The ids differ as given but both trim to "a", so they count as repeated.
  const std::vector<NoteStyle> repeated{style("a"), style(" a ")};
  const std::vector<NoteStyle> invalid{style("a"), style("b", "")};
  std::vector<NoteStyle> too_many;
  for (std::size_t i = 0; i <= MAX_CACHED_STYLES; ++i) too_many.push_back(style("s" + std::to_string(i)));
  const std::pair<const std::vector<NoteStyle>*, std::string_view> cases[] = {
      {&repeated, kStyleSnapshotMalformed}, {&invalid, kStyleSnapshotMalformed}, {&too_many, kStyleSnapshotTooLarge}};
  for (const auto& [styles, message] : cases) {
    // The init-capture copies the pointer, because C++17 does not allow a lambda to capture a
    // structured binding by name.
    const auto error = raised<core::ValueError>([&, styles = styles] { store.replace_all(*styles); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), message);
  }
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(NoteStyleStoreTest, RemoveRewritesTheFileEvenForAnAbsentId) {
  NoteStyleStore store(data());
  store.replace_all(std::vector<NoteStyle>{style("a"), style("b")});
  store.remove("a");
  EXPECT_EQ(ids(), std::vector<std::string>{"b"});
  // Earlier saves have left records too, so only the difference counts: one save adds three, for
  // open, transfer and close.
  const auto opens_before = descriptor_records("note_styles_save").size();
  store.remove("absent");
  EXPECT_EQ(ids(), std::vector<std::string>{"b"});
  EXPECT_EQ(descriptor_records("note_styles_save").size(), opens_before + 3);
}

TEST_F(NoteStyleStoreTest, EverySaveReportsItsDescriptor) {
  NoteStyleStore store(data());
  // The role is set inside the new thread so the save runs under it, and the join makes sure all
  // records exist before they are read.
  std::thread([&] {
    core::ThreadRole::set_current("elvarin-sync-worker");
    store.replace_all(std::vector<NoteStyle>{style("a")});
  }).join();
  const auto records = descriptor_records("note_styles_save");
  ASSERT_EQ(records.size(), 3u);
  const char* expected[][2] = {{"open", "mkstemp"}, {"transfer", "fdopen"}, {"close", "stream_close"}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["action"], expected[i][0]);
    EXPECT_EQ(records[i]["stage"], expected[i][1]);
    // A shared descriptor number and generation tie the three records to a single open file.
    EXPECT_EQ(records[i]["fd"], records[0]["fd"]);
    EXPECT_EQ(records[i]["generation"], records[0]["generation"]);
    EXPECT_EQ(records[i]["thread_role"], "sync");
    EXPECT_EQ(records[i]["attempt"], 1);
    EXPECT_TRUE(records[i]["errno"].is_null());
  }
  EXPECT_GE(records[0]["fd"].get<int>(), 0);
}

TEST_F(NoteStyleStoreTest, AFailedWriteKeepsThePreviousFileAndReportsTheWriteError) {
  NoteStyleStore store(data());
  store.replace_all(std::vector<NoteStyle>{style("a")});
  const std::string before = read_file(file());
  // Installed after the first save, so there is a good file for the failing write to preserve.
  store.set_write_call(disk_full);
  const auto error = raised<core::OSError>([&] { store.replace_all(std::vector<NoteStyle>{style("b")}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errno_value(), ENOSPC);
  EXPECT_EQ(read_file(file()), before);
  // The failed save must also remove its temporary file, and the last record must show that its
  // descriptor was closed.
  EXPECT_EQ(folder_names(data()), std::vector<std::string>{std::string(STYLE_FILENAME)});
  EXPECT_EQ(descriptor_records("note_styles_save").back()["action"], "close");
}

}  // namespace
}  // namespace elvarin::storage
