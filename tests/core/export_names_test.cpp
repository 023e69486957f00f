// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/export_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/files.h"
#include "support/temp_dir.h"

namespace elvarin::core {
namespace {

using namespace std::chrono_literals;

// Checks how a meeting title, its start time and the chosen sections become an export's base name.
// Title cases run through safe_title alone; the other tests call export_basename, which puts the
// safe title first, then a section word, then a time stamp. Most tests pass a fixed-offset zone so
// that the machine's own zone has no say, and the last one changes TZ to cover the default.
// Unusable titles and times lead to a fallback or a shorter name, not to an error.
struct TitleCase {
  std::optional<std::string> title;
  std::string expected;
};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SafeTitleTest, TitlesBecomeSafeFileNameParts) {
  // The byte cases fix the limit at 223: "a" plus 74 three-byte characters is 1 + 222 = 223 and
  // passes, while 56 four-byte characters would be 224, so 55 remain. Trimming must also follow
  // the cut: 98 letters plus " -" fill the 100 code points, and those two trailing characters then
  // go. Likewise 73 three-byte characters plus " -" take 221 bytes, the next character would reach
  // 224, and the loose ending is removed.
  const TitleCase cases[] = {
      // nothing usable left
      {std::nullopt, "Meeting"},
      {"", "Meeting"},
      {" \t\xE3\x80\x80\n", "Meeting"},
      {" . .. . ", "Meeting"},
      {"?*|", "Meeting"},
      // replaced characters and collapsing
      {"Q3: plan/review?", "Q3- plan-review"},
      {"a\\b%c<d>e\"f", "a-b-c-d-e-f"},
      {"a***b", "a-b"},
      {"a--  --b", "a- -b"},
      {"a \xE2\x80\x83\xC2\xA0 b", "a b"},  // Unicode white space runs
      {"a\tb\nc", "a-b-c"},                 // inner controls are replaced, not spaces
      {"abc\xE2\x80\xAE"
       "def",
       "abc-def"},                               // right-to-left override
      {"x\xE2\x81\xA6y\xE2\x81\xA9z", "x-y-z"},  // bidirectional isolates
      {"x\xEF\xBB\xBFy\xE2\x80\xA8z\xC2\x85w\x7Fv", "x-y-z-w-v"},
      {"\xC3\xA9t\xC3\xA9 \xE4\xBC\x9A\xE8\xAD\xB0", "\xC3\xA9t\xC3\xA9 \xE4\xBC\x9A\xE8\xAD\xB0"},
      // ends
      {"...hidden", "hidden"},
      {"-lead", "-lead"},  // hyphens stay at the start
      {"<x>", "-x"},
      {"name. - .", "name"},
      // length, in code points
      {repeat("a", 150), repeat("a", 100)},
      {repeat("\xC3\xA9", 150), repeat("\xC3\xA9", 100)},
      {repeat("a", 98) + " -" + repeat("b", 50), repeat("a", 98)},
      {repeat("a", 99) + ".b", repeat("a", 99)},
      // length, in bytes: whole characters within kTitleMaxBytes
      {repeat("\xE4\xBC\x9A", 100), repeat("\xE4\xBC\x9A", 74)},
      {repeat("\xF0\x9F\x93\x85", 100), repeat("\xF0\x9F\x93\x85", 55)},
      {"a" + repeat("\xE4\xBC\x9A", 80), "a" + repeat("\xE4\xBC\x9A", 74)},
      {repeat("\xE4\xBC\x9A", 73) + " -" + repeat("\xE4\xBC\x9A", 10), repeat("\xE4\xBC\x9A", 73)},
      // reserved device names and Office lock files
      {"con", "Meeting"},
      {"Con.txt", "Meeting"},
      {"LPT1", "Meeting"},
      {"COM\xC2\xB9", "Meeting"},
      {"lpt\xC2\xB3", "Meeting"},
      {"CON .txt", "Meeting"},
      {"nul.tar.gz", "Meeting"},
      {"PRN.", "Meeting"},
      {"  aux  ", "Meeting"},
      {"~$draft", "Meeting"},
      {" ~$draft", "Meeting"},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {"COM0", "COM0"},
      {"COM\xC2\xB9 notes", "COM\xC2\xB9 notes"},
      {"LPT\xE2\x81\xB4", "LPT\xE2\x81\xB4"},  // superscript four is not reserved
      {"~draft", "~draft"},
  };
  for (const TitleCase& c : cases) {
    // The optional string is turned into an optional view by hand, which keeps "no title" apart
    // from an empty title. The view points into the case, which outlives the call.
    EXPECT_EQ(safe_title(c.title ? std::optional<std::string_view>(*c.title) : std::nullopt), c.expected)
        << c.title.value_or("<none>");
  }
}

// The longest name an export takes, for titles long in bytes, can be made.
TEST(ExportBasenameTest, EveryExportNameFitsTheFileSystem) {
  test_support::TempDir folder;
  const FixedOffsetZone zone(0s);
  for (const std::string& title :
       {repeat("\xE4\xBC\x9A", 100), repeat("\xF0\x9F\x93\x85", 100), repeat("\xC3\xA9", 150), repeat("a", 150)}) {
    // This takes the longer section word: " transcript 2026-01-01 0030" adds 27 bytes and ".docx"
    // 5. A title cut to 222 bytes thus gives 254, and one at the full 223 would give 255.
    const std::string name = export_basename(title, "2026-01-01T00:30:00Z", false, true, zone) + ".docx";
    SCOPED_TRACE(name);
    EXPECT_LE(name.size(), kFileNameMaxBytes);
    // Writing the file puts the name to the real file system, including the temporary name the
    // atomic writer derives from it.
    EXPECT_NO_THROW(atomic_write_bytes(folder.path() / name, "document"));
  }
}

struct StampCase {
  std::optional<std::string_view> started_at;
  // Applied only to start times that carry an offset or Z; a time without one is stamped as
  // written.
  std::chrono::seconds zone_offset;
  std::string_view expected_suffix;  // after "Plan"; empty: no stamp
};

TEST(ExportBasenameTest, StartTimeStamp) {
  // The stamp is the instant moved to the zone and cut to the minute. 05:00+05:30 is 23:30 UTC the
  // day before; 00:00:00+00:00:30 is 23:59:30 and shows as 2359; 23:59:59.999999 plus one hour
  // shows as 0059, not 0100. The last refusal is valid as written, but its UTC instant falls in
  // year 10000.
  const StampCase cases[] = {
      {"2026-01-01T00:30:00Z", 1h, " 2026-01-01 0130"},
      {"2026-01-01T00:30:00+00:00", -1h, " 2025-12-31 2330"},
      {"2026-01-01T00:30:00", 1h, " 2026-01-01 0030"},  // no offset: as written
      {"2026-01-01", 5h, " 2026-01-01 0000"},
      {"2026-01-01T07", 0s, " 2026-01-01 0700"},
      {"2026-01-01 23:59:59.999999+00:00", 1h, " 2026-01-02 0059"},
      {"2026-01-01T00:30:00.123Z", 0s, " 2026-01-01 0030"},
      {"2026-01-01T00:30:00.123456789Z", 0s, " 2026-01-01 0030"},
      {"2025-12-31T23:30:00-01:00", 0s, " 2026-01-01 0030"},
      {"2026-01-01T05:00+05:30", 0s, " 2025-12-31 2330"},
      {"2026-01-01T00:00:00+00:00:30", 0s, " 2025-12-31 2359"},
      {"2024-02-29T12:00", 0s, " 2024-02-29 1200"},
      // no stamp
      {std::nullopt, 0s, ""},
      {"", 0s, ""},
      {"not a date", 0s, ""},
      {"2026-02-30T00:00", 0s, ""},
      {"2026-13-01", 0s, ""},
      {"2026-01-01T24:00", 0s, ""},
      {"2026-01-01T00:60", 0s, ""},
      {"2026-1-01", 0s, ""},
      {"0000-01-01", 0s, ""},
      {"2026-01-01T", 0s, ""},
      {"2026-01-01T00:30:00.Z", 0s, ""},
      {"2026-01-01T00:30Zjunk", 0s, ""},
      {"2026-01-01T00:30+24:00", 0s, ""},
      {"2026-01-01T00:30+01", 0s, ""},
      {"9999-12-31T23:30:00-01:00", 0s, ""},  // past year 9999 once converted
  };
  for (const StampCase& c : cases) {
    const FixedOffsetZone zone(c.zone_offset);
    // An unusable start time costs only the stamp: the expected name is then the bare title.
    EXPECT_EQ(export_basename("Plan", c.started_at, false, false, zone), "Plan" + std::string(c.expected_suffix))
        << (c.started_at ? std::string(*c.started_at) : "<none>");
  }
}

TEST(ExportBasenameTest, SectionWordForExactlyOneSection) {
  const FixedOffsetZone plus_one(1h);
  const auto name = [&](bool notes, bool transcript) {
    return export_basename("Q3: plan/review?", "2026-01-01T00:30:00Z", notes, transcript, plus_one);
  };
  EXPECT_EQ(name(true, false), "Q3- plan-review notes 2026-01-01 0130");
  EXPECT_EQ(name(false, true), "Q3- plan-review transcript 2026-01-01 0130");
  // Both sections or neither give no word, since the word serves to tell a partial export apart.
  EXPECT_EQ(name(true, true), "Q3- plan-review 2026-01-01 0130");
  EXPECT_EQ(name(false, false), "Q3- plan-review 2026-01-01 0130");
  // With no title and an unreadable time, the fallback title and the section word still combine.
  EXPECT_EQ(export_basename(std::nullopt, "soon", true, false, plus_one), "Meeting notes");
}

TEST(ExportBasenameTest, DefaultZoneIsTheProcessLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "UTC-1", 1);
  // POSIX TZ offsets count westwards, so "UTC-1" is one hour ahead of UTC and 00:30Z becomes 0130.
  EXPECT_EQ(export_basename("Plan", "2026-01-01T00:30:00Z", true, false), "Plan notes 2026-01-01 0130");
  ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  // Summer time takes four hours off 12:00Z and winter five, so the offset must come from the
  // stamped date and not from today. TZ changes between calls, so a zone remembered from the first
  // call would fail here.
  EXPECT_EQ(export_basename("Plan", "2026-07-01T12:00:00Z", false, false), "Plan 2026-07-01 0800");
  EXPECT_EQ(export_basename("Plan", "2026-01-01T12:00:00Z", false, false), "Plan 2026-01-01 0700");
  // TZ belongs to the whole process. The tzset after this block makes the C library take up the
  // restored value for later tests.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace elvarin::core
