// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/words_docx.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <stdlib.h>
#include <time.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "document_export/export_errors.h"
#include "document_export/package_parts.h"
#include "support/freed_memory_probe.h"

namespace elvarin::document_export {
namespace {

// Renders a recovery-word document and rewrites an ordinary zip package, then checks both results
// at two levels: the content of the parts and the raw header fields of the archive. Package bytes
// go through unpack and Part for XPath questions about the XML, and through entries for times,
// methods and attributes. The first tests start from words_package, which feeds twelve labelled
// words to the renderer. The later ones start from a package that SourcePackageTest builds with
// libzip in memory and hands to deterministic_package.
constexpr std::string_view kWarning = "Keep this file private & <safe>.";
constexpr std::array<std::string_view, 12> kWords = {"orbit",  "velvet", "canyon", "ember",  "lattice", "quartz",
                                                     "meadow", "falcon", "ripple", "saddle", "tundra",  "wicker"};
constexpr std::array<std::string_view, 12> kLabels = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

std::vector<LabelledWord> labelled(const std::array<std::string_view, 12>& words = kWords) {
  std::vector<LabelledWord> out;
  for (std::size_t i = 0; i < words.size(); ++i) out.push_back({kLabels[i], words[i]});
  return out;
}

security::SecureBytes words_package(const std::array<std::string_view, 12>& words = kWords) {
  return render_words_package("Elvarin recovery words", "Your 12 recovery words", kWarning, labelled(words));
}

// Reads an unsigned little-endian field as zip stores it: the bytes 50 4b 01 02 with width 4 give
// 0x02014b50. The caller keeps at + width inside the span and width at 4 or less.
std::uint32_t little(std::span<const std::byte> bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::to_integer<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

// A member as the central directory and its local header record it; the
// fields libzip's own API does not show.
struct Entry {
  std::string name;
  std::string comment;
  std::uint32_t made_by = 0;
  std::uint32_t needed = 0;
  std::uint32_t method = 0;
  std::uint32_t dos_time = 0;
  std::uint32_t dos_date = 0;
  std::uint32_t internal = 0;
  std::uint32_t external = 0;
  std::uint32_t local_time = 0;
  std::uint32_t local_date = 0;
};

// Finds the end record, takes the directory offset and member count from it, then walks the
// directory header by header, keeping its order. With no end record it reports a test failure and
// returns an empty list.
std::vector<Entry> entries(std::span<const std::byte> zip) {
  std::optional<std::size_t> end;
  // The end record is 22 bytes long when it has no comment, so the search starts there and moves
  // back; the input must hold at least that much. The index is unsigned: stepping below 0 wraps
  // it, at + 1 becomes 0, and the loop stops after trying offset 0.
  for (std::size_t at = zip.size() - 22; at + 1 > 0 && !end; --at) {
    if (little(zip, at, 4) == 0x06054b50) end = at;
  }
  if (!end) {
    ADD_FAILURE() << "no end of central directory";
    return {};
  }
  std::vector<Entry> out;
  std::size_t at = little(zip, *end + 16, 4);
  for (std::uint32_t n = little(zip, *end + 10, 2); n > 0; --n) {
    EXPECT_EQ(little(zip, at, 4), 0x02014b50u);
    const std::size_t name_length = little(zip, at + 28, 2);
    const std::size_t extra_length = little(zip, at + 30, 2);
    const std::size_t comment_length = little(zip, at + 32, 2);
    const std::size_t local = little(zip, at + 42, 4);
    const auto text = [&](std::size_t from, std::size_t length) {
      return std::string(reinterpret_cast<const char*>(zip.data() + from), length);
    };
    // The local header has no made-by field, so its time and date lie two bytes earlier than in
    // the central directory: 10 and 12 against 12 and 14.
    out.push_back({.name = text(at + 46, name_length),
                   .comment = text(at + 46 + name_length + extra_length, comment_length),
                   .made_by = little(zip, at + 4, 2),
                   .needed = little(zip, at + 6, 2),
                   .method = little(zip, at + 10, 2),
                   .dos_time = little(zip, at + 12, 2),
                   .dos_date = little(zip, at + 14, 2),
                   .internal = little(zip, at + 36, 2),
                   .external = little(zip, at + 38, 4),
                   .local_time = little(zip, local + 10, 2),
                   .local_date = little(zip, local + 12, 2)});
    at += 46 + name_length + extra_length + comment_length;
  }
  return out;
}

// Runs the body with TZ set, then puts the zone back.
template <class Body>
void in_zone(const char* zone, Body&& body) {
  const char* before = getenv("TZ");
  // Copied before setenv runs, because setenv may invalidate the pointer that getenv returned. The
  // empty optional remembers that TZ was not set at all, which differs from being set to an empty
  // string.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("TZ", zone, 1);
  tzset();
  body();
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// A DOS date keeps the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
// bits 0 to 4. So 0, 1 and 1 give 33, which is 1 January 1980, the format's earliest date.
constexpr std::uint32_t kDos1980Date = (1 << 5) | 1;

TEST(WordsDocxTest, EveryMemberIsDeflatedAtTheFixedTimeInAnyZone) {
  // Zip times have no zone and libzip converts them through local time. A time fixed in UTC would
  // shift in the zone behind it and in the one ahead; midnight would even fall back into 1979 in
  // New York.
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    in_zone(zone, [&] {
      const security::SecureBytes package = words_package();
      EXPECT_EQ(unpack(package.bytes()).size(), 8u) << zone;
      const std::vector<Entry> members = entries(package.bytes());
      ASSERT_EQ(members.size(), 8u) << zone;
      for (const Entry& member : members) {
        EXPECT_EQ(member.method, static_cast<std::uint32_t>(ZIP_CM_DEFLATE)) << member.name;
        EXPECT_EQ(member.dos_time, 0u) << zone << " " << member.name;
        EXPECT_EQ(member.dos_date, kDos1980Date) << zone << " " << member.name;
        EXPECT_EQ(member.local_time, 0u) << zone << " " << member.name;
        EXPECT_EQ(member.local_date, kDos1980Date) << zone << " " << member.name;
      }
    });
  }
}

TEST(WordsDocxTest, DocumentHoldsTheWarningAndEachLabelledWordWithABoldLabel) {
  const auto parts = unpack(words_package().bytes());
  const Part body(parts.at("word/document.xml"));
  // The queries return parsed text, so the & and the angle brackets in kWarning match only if the
  // writer escaped them. Comparing the full list also rules out extra paragraphs: 3 fixed ones
  // plus 12 words make 15.
  std::vector<std::string> expected = {"Elvarin recovery words", "Your 12 recovery words", std::string(kWarning)};
  for (std::size_t i = 0; i < kWords.size(); ++i) expected.push_back(std::string(kLabels[i]) + ": " + kWords[i].data());
  EXPECT_EQ(body.strings("//w:body/w:p"), expected);
  EXPECT_EQ(body.strings("//w:p[w:pPr/w:pStyle/@w:val='Title']"), std::vector<std::string>{"Elvarin recovery words"});
  EXPECT_EQ(body.strings("//w:p[w:pPr/w:pStyle/@w:val='Heading1']"),
            std::vector<std::string>{"Your 12 recovery words"});
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    const std::string label = std::string(kLabels[i]) + ": ";
    // The comparison takes the whole text of the first run, so "1: " does not also select "11: ",
    // and the space after the colon has to survive in the file.
    const std::string paragraph = "//w:p[w:r[1]/w:t='" + label + "']";
    EXPECT_EQ(body.count(paragraph + "/w:r"), 2u) << label;
    EXPECT_EQ(body.count(paragraph + "/w:r[1]/w:rPr/w:b"), 1u) << label;
    EXPECT_EQ(body.strings(paragraph + "/w:r[2][not(w:rPr/w:b)]/w:t"), std::vector<std::string>{kWords[i].data()});
  }
  EXPECT_EQ(body.count("//w:headerReference"), 0u);
}

TEST(WordsDocxTest, CorePropertiesCarryNoTimeAndDeclareUtf8Standalone) {
  const auto parts = unpack(words_package().bytes());
  const std::string& core = parts.at("docProps/core.xml");
  EXPECT_EQ(core.substr(0, kDeclaration.size()), kDeclaration);
  const Part properties(core);
  EXPECT_EQ(properties.count("//dcterms:created | //dcterms:modified"), 0u);
  EXPECT_EQ(properties.strings("//dc:title"), std::vector<std::string>{"Elvarin recovery words"});
  EXPECT_EQ(core.find("2001-01-01"), std::string::npos);
}

TEST(WordsDocxTest, TwoRendersAreByteIdentical) {
  EXPECT_EQ(words_package(), words_package());
  auto other = kWords;
  other[11] = "zephyr";
  EXPECT_FALSE(words_package() == words_package(other));
}

TEST(WordsDocxTest, AWordXmlCannotCarryRefusesTheRender) {
  auto words = kWords;
  // XML 1.0 has no way to write U+0001, not even as a character reference, so escaping cannot
  // rescue this word and the render has to throw.
  words[4] = "ab\x01";
  EXPECT_THROW(words_package(words), ExportRefusal);
}

// The words as the writer decodes them to code points (UTF-32), a form no
// library below it makes: any such copy in a freed block is one of ours.
std::string wide(std::string_view word) {
  std::string out;
  // Holds for ASCII words on a little-endian machine: "orbit" becomes 20 bytes, starting with 6f
  // 00 00 00.
  for (const char c : word) out.append({c, '\0', '\0', '\0'});
  return out;
}

TEST(WordsDocxTest, DecodedWordsAreZeroedBeforeTheirMemoryGoes) {
  if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  static const std::string kFirst = wide(kWords[0]);
  static const std::string kLattice = wide(kWords[4]);
  static const std::string kLast = wide(kWords[11]);
  // The second argument is the length of the shortest pattern: 5 letters times 4 bytes is 20,
  // against 28 for "lattice" and 24 for "wicker".
  test_support::FreedMemoryProbe probe({kFirst, kLattice, kLast}, kFirst.size());
  { const security::SecureBytes package = words_package(); }
  EXPECT_EQ(probe.finish(), std::vector<std::string>());
  // Without this, a probe that saw no frees at all would pass the line above.
  EXPECT_GT(probe.freed_blocks(), 12u);
}

// A source package with what the rewrite must keep or change: a stored
// member, comments, external attributes of two systems, member times of
// now, and core properties holding their times under two prefixes.
class SourcePackageTest : public ::testing::Test {
 protected:
  // Four time-like elements with different fates: the two direct dcterms ones go, x:created stays
  // because its namespace differs, and the nested t:modified goes because its prefix is bound to
  // the same namespace as dcterms.
  static constexpr std::string_view kCore =
      R"(<?xml version="1.0"?><cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:x="urn:example:other"><dc:title>T</dc:title><dcterms:created>2024-05-01T10:00:00Z</dcterms:created><x:created>kept</x:created><dcterms:modified>2024-05-01T10:00:00Z</dcterms:modified><x:group><t:modified xmlns:t="http://purl.org/dc/terms/">2024</t:modified></x:group></cp:coreProperties>)";

  struct Member {
    std::string name;
    std::string content;
    std::string comment;
    zip_int32_t method;
    zip_uint8_t system;
    zip_uint32_t external;
  };

  // Builds the archive in memory and copies it into source_. The member buffers are lent to
  // libzip, which reads them at zip_close, so members_ must stay unchanged until then.
  void SetUp() override {
    // Unix external attributes carry the file mode in their upper 16 bits, hence the shifts on the
    // first and last members.
    members_ = {
        {"[Content_Types].xml", "<Types/>", "types", ZIP_CM_STORE, ZIP_OPSYS_UNIX, 0100644u << 16},
        {"docProps/core.xml", std::string(kCore), "core", ZIP_CM_DEFLATE, ZIP_OPSYS_DOS, 0x20},
        {"word/document.xml", "<w:document>words words words</w:document>", "", ZIP_CM_DEFLATE, ZIP_OPSYS_UNIX,
         0100600u << 16},
    };
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Opening passes one reference to the archive, and zip_close drops it. The extra one keeps the
    // written bytes readable afterwards and is released by zip_source_free at the end.
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    ASSERT_NE(archive, nullptr);
    for (const Member& m : members_) {
      const zip_int64_t index =
          zip_file_add(archive, m.name.c_str(), zip_source_buffer(archive, m.content.data(), m.content.size(), 0), 0);
      ASSERT_GE(index, 0);
      const auto entry = static_cast<zip_uint64_t>(index);
      ASSERT_EQ(zip_set_file_compression(archive, entry, m.method, 0), 0);
      ASSERT_EQ(zip_file_set_external_attributes(archive, entry, 0, m.system, m.external), 0);
      if (!m.comment.empty()) {
        ASSERT_EQ(zip_file_set_comment(archive, entry, m.comment.data(), m.comment.size(), 0), 0);
      }
    }
    ASSERT_EQ(zip_close(archive), 0);
    ASSERT_EQ(zip_source_open(source), 0);
    zip_source_seek(source, 0, SEEK_END);
    source_.resize(static_cast<std::size_t>(zip_source_tell(source)));
    zip_source_seek(source, 0, SEEK_SET);
    EXPECT_EQ(zip_source_read(source, source_.data(), source_.size()), static_cast<zip_int64_t>(source_.size()));
    zip_source_close(source);
    zip_source_free(source);
  }

  std::vector<Member> members_;
  std::vector<std::byte> source_;
};

TEST_F(SourcePackageTest, MembersKeepOrderNamesCommentsAndAttributes) {
  const security::SecureBytes rewritten = deterministic_package(source_);
  const std::vector<Entry> before = entries(source_);
  const std::vector<Entry> after = entries(rewritten.bytes());
  ASSERT_EQ(before.size(), members_.size());
  ASSERT_EQ(after.size(), members_.size());
  for (std::size_t i = 0; i < members_.size(); ++i) {
    EXPECT_EQ(after[i].name, members_[i].name);
    EXPECT_EQ(after[i].comment, members_[i].comment) << members_[i].name;
    EXPECT_EQ(after[i].external, members_[i].external) << members_[i].name;
    EXPECT_EQ(after[i].made_by >> 8, members_[i].system) << members_[i].name;
    EXPECT_EQ(after[i].made_by, before[i].made_by) << members_[i].name;
    EXPECT_EQ(after[i].internal, before[i].internal) << members_[i].name;
    EXPECT_EQ(after[i].method, static_cast<std::uint32_t>(ZIP_CM_DEFLATE)) << members_[i].name;
    EXPECT_EQ(after[i].dos_time, 0u) << members_[i].name;
    EXPECT_EQ(after[i].dos_date, kDos1980Date) << members_[i].name;
  }
  // Deflated from the start: the extract version it needed stays.
  EXPECT_EQ(after[2].needed, before[2].needed);
  const auto parts = unpack(rewritten.bytes());
  EXPECT_EQ(parts.at("[Content_Types].xml"), members_[0].content);
  EXPECT_EQ(parts.at("word/document.xml"), members_[2].content);
}

TEST_F(SourcePackageTest, CoreTimesGoUnderAnyPrefixAndOtherElementsStay) {
  const auto parts = unpack(deterministic_package(source_).bytes());
  const std::string& core = parts.at("docProps/core.xml");
  EXPECT_EQ(core.substr(0, kDeclaration.size()), kDeclaration);
  const Part properties(core);
  EXPECT_EQ(properties.count("//dcterms:created | //dcterms:modified"), 0u);
  EXPECT_EQ(properties.count("//*[local-name()='modified']"), 0u);
  EXPECT_EQ(properties.strings("//*[local-name()='created']"), std::vector<std::string>{"kept"});
  EXPECT_EQ(properties.strings("//dc:title"), std::vector<std::string>{"T"});
}

TEST_F(SourcePackageTest, ABrokenPackageIsRefused) {
  // The end record takes 22 bytes here, as the archive has no comment of its own, so cutting 30
  // removes it and the last 8 bytes of the directory.
  std::vector<std::byte> truncated(source_.begin(), source_.end() - 30);
  std::vector<std::byte> garbage(64, std::byte{0x50});
  for (const auto& bytes : {truncated, garbage}) EXPECT_THROW(deterministic_package(bytes), core::RuntimeError);
}

}  // namespace
}  // namespace elvarin::document_export
