// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <string>

#include "ask/note_sample_extraction.h"

namespace elvarin::ask {
namespace {

// Checks how extracted documents are merged into one text under a character limit, with a numbered
// marker line before each body. Room for the markers, in their longer truncated form, is set aside
// first, and allocate_body_budget() shares out what is left. The documents are built in memory by
// document(), so no file is read. It takes the format from the name, which must have an extension,
// because substr(1) throws on an empty string.
ExtractedDocument document(const std::string& name, std::string text, bool truncated = false) {
  ExtractedDocument made;
  made.path = "/notes/" + name;
  made.name = name;
  made.text = std::move(text);
  made.format = std::filesystem::path(name).extension().string().substr(1);
  made.truncated = truncated;
  return made;
}

// Counts the bytes that do not continue a UTF-8 sequence, so the two bytes C3 A9 count once. This
// gives the tests a figure that does not come from the code under test.
std::size_t code_points(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

struct BudgetCase {
  std::string label;
  std::vector<std::size_t> lengths;
  std::size_t budget;
  std::vector<std::size_t> allocations;
};

// Short documents are kept whole and their unused share goes to the rest. In "cascade" an even
// share of 30 is 10, so 5 and 9 fit and the third gets the remaining 16. What does not divide goes
// to the earliest: 8 over three gives 3, 3, 2.
TEST(NoteSampleBudgetTest, SharesTheBudgetFairly) {
  const std::vector<BudgetCase> cases = {
      {"short_ones_whole", {1000, 20000, 40000}, 29889, {1000, 14445, 14444}},
      {"all_fit", {3, 4}, 100, {3, 4}},
      {"remainder_to_the_first", {10, 10, 10}, 8, {3, 3, 2}},
      {"cascade", {5, 9, 100}, 30, {5, 9, 16}},
      {"nothing_to_share", {7}, 0, {0}},
      {"none", {}, 10, {}},
      {"empty_documents", {0, 50}, 20, {0, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(allocate_body_budget(c.lengths, c.budget), c.allocations);
  }
}

TEST(NoteSampleAssemblyTest, MarksEachSectionAndCutsTheLongOnes) {
  const std::vector<ExtractedDocument> documents = {
      document("a.txt", std::string(1000, 'a')),
      document("b.pdf", std::string(20000, 'b')),
      document("c.docx", std::string(40000, 'c')),
  };
  // The markers take 36, 37 and 38 characters with their line feeds, which leaves 29,889, the
  // budget of the first case above. The first document keeps its 1,000, and the other 28,889 split
  // into 14,445 and 14,444.
  const AssembledSamples samples = assemble_samples(documents, 30000);
  const std::string expected = "=== Sample 1: a.txt ===\n" + std::string(1000, 'a') +
                               "\n=== Sample 2: b.pdf (truncated) ===\n" + std::string(14445, 'b') +
                               "\n=== Sample 3: c.docx (truncated) ===\n" + std::string(14444, 'c');
  // A plain comparison keeps the nearly 30,000 characters out of the failure message.
  EXPECT_TRUE(samples.text == expected);
  EXPECT_EQ(samples.included, (std::vector<std::string>{"a.txt", "b.pdf", "c.docx"}));
  EXPECT_EQ(samples.truncated, (std::vector<std::string>{"b.pdf", "c.docx"}));
  // Bytes equal characters here because the text is all ASCII.
  EXPECT_EQ(samples.total_chars, expected.size());
  EXPECT_LE(samples.total_chars, 30000u);
}

TEST(NoteSampleAssemblyTest, LeavesBlankDocumentsOutOfTheNumbering) {
  const std::vector<ExtractedDocument> documents = {
      document("blank.txt", " \n\t "),
      document("x.md", "  keep me \n", true),
      document("empty.docx", ""),
  };
  const AssembledSamples samples = assemble_samples(documents);
  // The blank document takes no number, the body is trimmed at both ends, and a cut made during
  // extraction is still marked although this text fits whole.
  EXPECT_EQ(samples.text, "=== Sample 1: x.md (truncated) ===\nkeep me");
  EXPECT_EQ(samples.included, std::vector<std::string>{"x.md"});
  EXPECT_EQ(samples.truncated, std::vector<std::string>{"x.md"});

  const std::vector<ExtractedDocument> blanks = {document("a.txt", "  "), document("b.txt", "\n")};
  const AssembledSamples none = assemble_samples(blanks);
  EXPECT_EQ(none.text, "");
  EXPECT_TRUE(none.included.empty());
  EXPECT_EQ(none.total_chars, 0u);
}

TEST(NoteSampleAssemblyTest, ANonPositiveLimitGivesNothing) {
  const std::vector<ExtractedDocument> documents = {document("a.txt", "text")};
  // The limit is signed: -5 must act like 0 and not wrap to a huge budget.
  for (const long long limit : {0LL, -5LL}) {
    SCOPED_TRACE(limit);
    const AssembledSamples samples = assemble_samples(documents, limit);
    EXPECT_EQ(samples.text, "");
    EXPECT_TRUE(samples.included.empty());
    EXPECT_TRUE(samples.truncated.empty());
  }
}

TEST(NoteSampleAssemblyTest, ATinyLimitHoldsAsManyMarkersAsFit) {
  const std::vector<ExtractedDocument> documents = {document("a.txt", "alpha"), document("b.txt", "beta"),
                                                    document("c.txt", "gamma")};
  // One truncated-form marker is 35 characters, 36 with its line feed; the
  // second costs 37 with the separator.
  const AssembledSamples samples = assemble_samples(documents, 36 + 37);
  // The markers use up all 73 characters, so both bodies are empty and both documents count as
  // truncated. A third marker would need 37 more.
  EXPECT_EQ(samples.text, "=== Sample 1: a.txt (truncated) ===\n\n=== Sample 2: b.txt (truncated) ===\n");
  EXPECT_EQ(samples.included, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(samples.truncated, samples.included);
  EXPECT_EQ(samples.total_chars, 73u);

  // One character short of the 36 that a first marker needs, so nothing is written.
  EXPECT_EQ(assemble_samples(documents, 35).text, "");
}

TEST(NoteSampleAssemblyTest, MarkerNamesStayOnOneShortLine) {
  const std::string long_name = std::string(130, 'n') + ".txt";
  const std::vector<ExtractedDocument> documents = {document("tab\tand\nline.txt", "x"), document(long_name, "y")};
  const AssembledSamples samples = assemble_samples(documents, 10000);
  EXPECT_NE(samples.text.find("=== Sample 1: tab and line.txt ===\nx"), std::string::npos);
  // The name has 134 characters; 117 of them and three dots make 120.
  EXPECT_NE(samples.text.find("=== Sample 2: " + std::string(117, 'n') + "... ===\ny"), std::string::npos);
  EXPECT_EQ(samples.included[1], long_name);  // the lists keep the real name
}

TEST(NoteSampleAssemblyTest, CountsCharactersNotBytes) {
  std::string accented;
  for (int i = 0; i < 500; ++i) accented += "\xc3\xa9";
  const std::vector<ExtractedDocument> documents = {document("e.txt", accented)};
  // The marker takes 36 characters, which leaves room for 64 accented letters, or 128 bytes. A
  // limit applied to bytes would let in only half as many.
  const AssembledSamples samples = assemble_samples(documents, 100);
  EXPECT_EQ(samples.total_chars, code_points(samples.text));
  EXPECT_LE(samples.total_chars, 100u);
  EXPECT_EQ(samples.truncated, std::vector<std::string>{"e.txt"});
}

}  // namespace
}  // namespace elvarin::ask
