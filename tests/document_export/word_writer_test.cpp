// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/word_writer.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <zip.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document_export/package_parts.h"

namespace elvarin::document_export {
namespace {

Document meeting_document() {
  return Document{
      .title = "Plan & <review> **bold**",
      .sections = {Section{"Summary",
                           {Paragraph{"*emph* &amp; <b>tag</b>"}, Heading{0, "Top"}, Bullet{"deep", 12},
                            Bullet{"outer", 0}}},
                   Section{"Action items", {ActionTable{{ActionRow{"Ship", std::nullopt, std::nullopt}}}}},
                   Section{"Questions and answers", {QAndA{"Why?", std::nullopt, "Bo", "Cy"}}},
                   Section{"Transcript",
                           {TranscriptTurn{"Ana", "00:05", "会議のメモ"}, TranscriptTurn{"Li", "00:06", "中文记录"},
                            TranscriptTurn{"Dov", "00:07", "שלום team"}}}},
      .kicker = "MEETING NOTES AND TRANSCRIPT",
      .meta_line = "March 4, 2026 at 9:05 AM",
      .participants = {"Ana", "Li"}};
}

TEST(WordWriterTest, PackagePartsReadBackWithTheirStructure) {
  const auto parts = unpack(render_docx(meeting_document()));
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
                           "word/document.xml", "word/styles.xml", "word/numbering.xml", "word/header1.xml",
                           "word/footer1.xml", "word/_rels/document.xml.rels"}) {
    ASSERT_TRUE(parts.count(name)) << name;
    EXPECT_TRUE(Part(parts.at(name)).parsed()) << name;
  }
  const Part body(parts.at("word/document.xml"));
  // Characters enter as text, never as markup.
  EXPECT_EQ(body.strings("//w:p[w:pPr/w:pStyle/@w:val='Title']"), std::vector<std::string>{"Plan & <review> **bold**"});
  EXPECT_EQ(body.count("//w:t[.='*emph* &amp; <b>tag</b>']"), 1u);
  EXPECT_EQ(body.strings("//w:p[w:pPr/w:pStyle/@w:val='Heading1']"),
            (std::vector<std::string>{"Summary", "Top", "Action items", "Questions and answers", "Transcript"}));
  EXPECT_EQ(body.strings("//w:p[w:pPr/w:pStyle/@w:val='ListBullet3']/w:pPr/w:numPr/w:ilvl/@w:val"),
            std::vector<std::string>{"8"});
  EXPECT_EQ(body.count("//w:p[w:pPr/w:pStyle/@w:val='ListBullet']/w:pPr/w:numPr/w:numId[@w:val='2']"), 1u);
  // The question keeps its asker; an answerer without an answer shows nowhere.
  EXPECT_EQ(body.count("//w:t[contains(., 'Asked by Bo')]"), 1u);
  EXPECT_EQ(body.count("//w:t[contains(., 'Cy')]"), 0u);
  // Header row repeated, empty cells without runs.
  EXPECT_EQ(body.count("//w:tbl/w:tr[1]/w:trPr/w:tblHeader"), 1u);
  EXPECT_EQ(body.strings("//w:tbl/w:tr[2]/w:tc"), (std::vector<std::string>{"Ship", "", ""}));
  // A transcript turn: speaker, stamp and text as three runs, scripts tagged.
  EXPECT_EQ(body.strings("(//w:p[w:r/w:t='Ana'])[1]/w:r"),
            (std::vector<std::string>{"Ana", "  [00:05]  ", "会議のメモ"}));
  EXPECT_EQ(body.strings("//w:r[w:t='会議のメモ']/w:rPr/w:lang/@w:eastAsia"), std::vector<std::string>{"ja-JP"});
  EXPECT_EQ(body.strings("//w:r[w:t='中文记录']/w:rPr/w:lang/@w:eastAsia"), std::vector<std::string>{"zh-CN"});
  EXPECT_EQ(body.strings("//w:r[w:t='שלום team']/w:rPr/w:lang/@w:bidi"), std::vector<std::string>{"he-IL"});
  EXPECT_EQ(body.strings("//w:r[w:t='שלום team']/w:rPr/w:rFonts/@w:cs"), std::vector<std::string>{"Arial"});
  EXPECT_EQ(body.count("//w:r[w:t='Ana']/w:rPr/w:lang"), 0u);

  const Part footer(parts.at("word/footer1.xml"));
  EXPECT_EQ(footer.strings("//w:instrText"), std::vector<std::string>{" PAGE "});
  EXPECT_EQ(footer.strings("//w:t"), (std::vector<std::string>{"Elvarin  |  Page ", "1"}));
  EXPECT_EQ(Part(parts.at("word/header1.xml")).strings("//w:t"),
            std::vector<std::string>{"ELVARIN  /  MEETING ARTIFACT"});
  EXPECT_EQ(Part(parts.at("docProps/app.xml")).strings("//ep:Application"), std::vector<std::string>{"Elvarin"});

  const Part numbering(parts.at("word/numbering.xml"));
  EXPECT_EQ(numbering.count("//w:abstractNum[@w:abstractNumId='1']/w:lvl"), 9u);
  EXPECT_EQ(numbering.strings("//w:abstractNum[@w:abstractNumId='1']/w:lvl[@w:ilvl='8']/w:pPr/w:ind/@w:left"),
            std::vector<std::string>{"3240"});
  const Part styles(parts.at("word/styles.xml"));
  for (const char* id : {"Normal", "Title", "Heading1", "Heading9", "ListBullet", "ListBullet2", "ListBullet3"}) {
    EXPECT_EQ(styles.count(std::string("//w:style[@w:styleId='") + id + "']"), 1u) << id;
  }
}

TEST(WordWriterTest, RecoveryStyleDocumentHasNoHeaderOrFooterAndALongTitleIsWhole) {
  const std::string title(300, 'x');
  const auto parts = unpack(render_docx(Document{.title = title, .sections = {Section{"Words", {Paragraph{"a"}}}}}));
  EXPECT_FALSE(parts.count("word/header1.xml"));
  EXPECT_FALSE(parts.count("word/footer1.xml"));
  EXPECT_EQ(Part(parts.at("word/document.xml")).count("//w:headerReference"), 0u);
  EXPECT_EQ(Part(parts.at("docProps/core.xml")).strings("//dc:title"), std::vector<std::string>{title});
}

TEST(WordWriterTest, TwoRendersAreByteIdentical) {
  EXPECT_EQ(render_docx(meeting_document()), render_docx(meeting_document()));
}

TEST(WordWriterTest, CharactersXmlCannotCarryRefuseTheWholeRender) {
  const std::pair<std::string, std::string> refused[] = {
      {"a\x01", "text contains U+0001, which XML cannot carry; refusing to render"},
      {"\x1B[0m", "text contains U+001B, which XML cannot carry; refusing to render"},
      {"\xEF\xBF\xBE", "text contains U+FFFE, which XML cannot carry; refusing to render"},
      {"\xC3", "text is not valid UTF-8; refusing to render"},
  };
  for (const auto& [text, message] : refused) {
    // In a transcript turn, deep in the document, and in a table cell.
    for (const Document& document :
         {Document{.sections = {Section{"T", {TranscriptTurn{"Ana", "00:00", text}}}}},
          Document{.sections = {Section{"T", {ActionTable{{ActionRow{"x", std::nullopt, text}}}}}}}}) {
      try {
        render_docx(document);
        ADD_FAILURE() << "rendered " << message;
      } catch (const ExportRefusal& refusal) {
        EXPECT_EQ(refusal.message(), message);
      }
    }
  }
  for (const std::string text : {"tab\tline\nreturn\r", "\xF0\x9F\x98\x80"}) {
    const auto parts = unpack(render_docx(Document{.sections = {Section{"T", {Paragraph{text}}}}}));
    EXPECT_TRUE(Part(parts.at("word/document.xml")).parsed());
  }
}

}  // namespace
}  // namespace elvarin::document_export
