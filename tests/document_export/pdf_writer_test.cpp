// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/pdf_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace elvarin::document_export {
namespace {

std::vector<std::string> page_texts(const std::vector<std::uint8_t>& pdf) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(reinterpret_cast<const char*>(pdf.data()), static_cast<int>(pdf.size())));
  if (!doc) return {};
  std::vector<std::string> pages;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    const poppler::byte_array utf8 = page->text().to_utf8();
    pages.emplace_back(utf8.begin(), utf8.end());
  }
  return pages;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Text extraction rebuilds blanks from glyph positions, so runs of blanks
// come back as one.
std::string squeezed(const std::string& text) {
  std::string out;
  for (const std::string& word : words(text)) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::string refusal(const Document& document) {
  try {
    render_pdf(document);
  } catch (const ExportRefusal& refused) {
    return refused.message();
  }
  return "(rendered)";
}

// Long turns of numbered words, so paragraphs run over page boundaries.
Document transcript_document(int turns, int words_per_turn) {
  Section transcript{"Transcript", {}};
  int counter = 0;
  for (int t = 0; t < turns; ++t) {
    std::string text;
    for (int w = 0; w < words_per_turn; ++w) text += fmt::format("w{} ", counter++);
    text.pop_back();
    transcript.blocks.emplace_back(TranscriptTurn{"Ana", t == 0 ? "00:00" : "01:02", text});
  }
  return Document{.title = "  Weekly sync  ", .sections = {transcript}, .kicker = "MEETING TRANSCRIPT"};
}

TEST(PdfWriterTest, EveryWordComesBackInOrderWithTheFooterOnEveryPage) {
  const Document document = transcript_document(40, 120);
  const std::vector<std::string> pages = page_texts(render_pdf(document));
  ASSERT_GE(pages.size(), 3u);

  std::vector<std::string> extracted;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string page = squeezed(pages[i]);
    EXPECT_NE(page.find(fmt::format("Elvarin | Page {}", i + 1)), std::string::npos) << "page " << i + 1;
    EXPECT_NE(page.find("ELVARIN / MEETING ARTIFACT"), std::string::npos) << "page " << i + 1;
    for (const std::string& word : words(pages[i])) {
      if (word.size() > 1 && word[0] == 'w' && std::isdigit(static_cast<unsigned char>(word[1]))) {
        extracted.push_back(word);
      }
    }
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 40 * 120; ++i) expected.push_back(fmt::format("w{}", i));
  EXPECT_EQ(extracted, expected);  // no word lost, none repeated across a page boundary
  EXPECT_NE(squeezed(pages[0]).find("Ana [00:00] w0"), std::string::npos) << pages[0].substr(0, 200);
  EXPECT_NE(pages[0].find("Weekly sync"), std::string::npos);
}

TEST(PdfWriterTest, TwoRendersAreByteIdenticalWithPinnedDates) {
  Document document = transcript_document(3, 20);
  document.sections.push_back(Section{"Action items", {ActionTable{{ActionRow{"Ship", std::nullopt, std::nullopt}}}}});
  const auto first = render_pdf(document);
  const auto second = render_pdf(document);
  EXPECT_EQ(first, second);
  const std::string text(first.begin(), first.end());
  EXPECT_TRUE(text.find(FIXED_CREATION_DATE_UTC) != std::string::npos ||
              text.find(FIXED_CREATION_DATE) != std::string::npos);
  const std::string page = squeezed(page_texts(first).at(0));
  EXPECT_NE(page.find("Ship - -"), std::string::npos) << page;  // absent owner and due read "-"
}

TEST(PdfWriterTest, HeadingsNeverEndAPage) {
  // Sections of one heading and a few lines, so some heading lands at every
  // height of a page; each heading must share its page with its first line.
  Document document{.kicker = "MEETING NOTES"};
  for (int s = 0; s < 60; ++s) {
    Section section{fmt::format("Heading{}", s), {}};
    for (int p = 0; p < 1 + s % 4; ++p) section.blocks.emplace_back(Paragraph{fmt::format("Body{}x{}", s, p)});
    document.sections.push_back(section);
  }
  const auto pages = page_texts(render_pdf(document));
  ASSERT_GE(pages.size(), 2u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::vector<std::string> on_page = words(pages[i]);
    for (int s = 0; s < 60; ++s) {
      if (std::find(on_page.begin(), on_page.end(), fmt::format("Heading{}", s)) == on_page.end()) continue;
      EXPECT_NE(std::find(on_page.begin(), on_page.end(), fmt::format("Body{}x0", s)), on_page.end())
          << "Heading" << s << " ends page " << i + 1;
    }
  }
}

TEST(PdfWriterTest, BadAndUnusualInputs) {
  const std::string long_title(300, 'T');
  const Document mixed{
      .title = long_title,
      .sections = {Section{"Mixed",
                           {Paragraph{"שלום world مرحبا"}, Paragraph{"会議の記録 中文 한국어"}, Bullet{"deep", 3},
                            KeyValue{"Owner", "Ana"}, QAndA{"Why?", "Because", "Bo", "Cy"}}}}};
  const auto pages = page_texts(render_pdf(mixed));
  ASSERT_FALSE(pages.empty());
  const std::string first = squeezed(pages[0]);
  EXPECT_NE(first.find("world"), std::string::npos);
  EXPECT_NE(first.find("Owner: Ana"), std::string::npos);
  EXPECT_NE(first.find("Why? Asked by Bo"), std::string::npos);
  EXPECT_NE(first.find("Because Answered by Cy"), std::string::npos);

  EXPECT_EQ(page_texts(render_pdf(Document{.kicker = "MEETING NOTES", .meta_line = "March 4"})).size(), 1u);

  const std::pair<Document, std::string> refused[] = {
      {Document{.title = "Only a title"}, "malformed document: no sections to render"},
      {Document{}, "malformed document: no sections to render"},
      {Document{.sections = {Section{"s", {Bullet{"x", -1}}}}},
       "malformed document: a bullet level must be an integer >= 0"},
      {Document{.sections = {Section{"s", {Section{"n", {Heading{0, "x"}}}}}}},
       "malformed document: a heading level must be an integer >= 1"},
  };
  for (const auto& [document, message] : refused) EXPECT_EQ(refusal(document), message);
}

// The left edge of each word on the first page.
std::map<std::string, double> word_lefts(const std::vector<std::uint8_t>& pdf) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(reinterpret_cast<const char*>(pdf.data()), static_cast<int>(pdf.size())));
  std::map<std::string, double> lefts;
  if (!doc || doc->pages() == 0) return lefts;
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  for (const poppler::text_box& box : page->text_list()) {
    const poppler::byte_array utf8 = box.text().to_utf8();
    lefts.emplace(std::string(utf8.begin(), utf8.end()), box.bbox().x());
  }
  return lefts;
}

TEST(PdfWriterTest, DeepBulletsSitAtTheDeepestLevelAndKeepTheirText) {
  Section section{"Points", {}};
  for (int level : {0, 8, 9, 14, 20, 40}) {
    section.blocks.emplace_back(Bullet{fmt::format("L{} alpha beta gamma delta epsilon", level), level});
  }
  const std::vector<std::uint8_t> pdf = render_pdf(Document{.sections = {section}});
  const std::string page = squeezed(page_texts(pdf).at(0));
  for (int level : {0, 8, 9, 14, 20, 40}) {
    EXPECT_NE(page.find(fmt::format("L{} alpha beta gamma delta epsilon", level)), std::string::npos)
        << level << ": " << page;
  }
  const std::map<std::string, double> lefts = word_lefts(pdf);
  ASSERT_TRUE(lefts.contains("L0") && lefts.contains("L8"));
  EXPECT_GT(lefts.at("L8"), lefts.at("L0"));
  for (const char* deeper : {"L9", "L14", "L20", "L40"}) {
    ASSERT_TRUE(lefts.contains(deeper)) << deeper;
    EXPECT_DOUBLE_EQ(lefts.at(deeper), lefts.at("L8")) << deeper;
  }
}

TEST(PdfWriterTest, TextThatIsNotUtf8IsRefusedWherever) {
  const std::string bad = "caf\xC3";
  const std::vector<Block> blocks = {
      Paragraph{bad},
      Bullet{bad, 1},
      Heading{2, bad},
      KeyValue{"Owner", bad},
      TranscriptTurn{bad, "00:00", "Hello"},
      TranscriptTurn{"Ana", "00:00", bad},
      ActionTable{{ActionRow{"Ship", bad, std::nullopt}}},
      QAndA{"Why?", bad, std::nullopt, std::nullopt},
      Section{bad, {Paragraph{"fine"}}},
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refusal(Document{.sections = {Section{"s", {blocks[i]}}}}),
              "malformed document: text is not valid UTF-8");
  }
  EXPECT_EQ(refusal(Document{.sections = {Section{bad, {Paragraph{"fine"}}}}}),
            "malformed document: text is not valid UTF-8");
}

TEST(PdfWriterTest, PastTheLimitIsRefusedBeforePainting) {
  // One line per page: a heading right after every paragraph would not
  // bring this many pages fast enough, so each paragraph is made to fill a
  // page with line breaks.
  Section section{"Long", {}};
  const std::string page_of_lines = [] {
    std::string text;
    for (int i = 0; i < 46; ++i) text += "x\n";
    return text;
  }();
  for (int i = 0; i < MAX_PAGES + 1; ++i) section.blocks.emplace_back(Paragraph{page_of_lines});
  const std::string message = refusal(Document{.sections = {section}});
  // "laid out" is the layout check; the check on finished bytes says "rendered".
  EXPECT_EQ(message.rfind("document laid out ", 0), 0u) << message;
  EXPECT_NE(message.find(" pages, past the 5000-page limit"), std::string::npos) << message;
}

TEST(PinPdfDatesTest, EveryDateFormKeepsItsLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"/CreationDate (D:20240611120102+01'00')", "/CreationDate (D:20260101000000+00'00')"},
      {"(D:20240611120102-05'30')", "(D:20260101000000+00'00')"},
      {"(D:20240611120102Z)", "(D:20260101000000Z)"},
      {"<xmp:CreateDate>2024-06-11T12:01:02+01:00</xmp:CreateDate>",
       "<xmp:CreateDate>2026-01-01T00:00:00+00:00</xmp:CreateDate>"},
      {"<xmp:ModifyDate>2024-06-11T12:01:02Z</xmp:ModifyDate>",
       "<xmp:ModifyDate>2026-01-01T00:00:00Z</xmp:ModifyDate>"},
      {"D:2024061112010", "D:2024061112010"},              // too short: not a date
      {"2024-06-11T12:01", "2024-06-11T12:01"},            // no seconds: not a date
      {"(D:20240611120102+01)", "(D:20240611120102+01)"},  // incomplete offset
  };
  for (const auto& [input, expected] : cases) {
    std::vector<std::uint8_t> bytes(input.begin(), input.end());
    pin_pdf_dates(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected) << input;
  }
}

}  // namespace
}  // namespace elvarin::document_export
