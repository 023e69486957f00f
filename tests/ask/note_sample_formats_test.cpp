// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ask/note_sample_extraction.h"
#include "ask/note_sample_fixtures.h"
#include "ask/note_sample_readers.h"
#include "core/unicode.h"
#include "support/temp_dir.h"

namespace elvarin::ask {
namespace {

using test_support::docx_paragraph;
using test_support::make_docx;
using test_support::make_msg;
using test_support::make_pdf;
using test_support::msg_properties;
using test_support::utf16le;

// Moves a second on every reading, so a deadline passes after a known
// number of looks without any real time going by.
class TickingClock final : public core::MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(ticks_.fetch_add(1) + 1000);
  }

 private:
  mutable std::atomic<long long> ticks_{0};
};

ExtractedDocument extract(const std::string& name, const std::string& bytes, const ExtractOptions& options = {}) {
  return extract_bytes(name, bytes, options);
}

std::string reason_for(const std::string& name, const std::string& bytes) {
  try {
    (void)extract(name, bytes);
  } catch (const UnsupportedDocumentError& refusal) {
    return refusal.reason();
  }
  return "(accepted)";
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> items;
  for (int i = 1; i <= count; ++i) items.push_back(prefix + std::to_string(i));
  return items;
}

TEST(NoteSamplePdfTest, JoinsPagesWithTextAndSkipsEmptyOnes) {
  const ExtractedDocument document = extract("notes.pdf", make_pdf({"First page", "", "Third page"}));
  EXPECT_EQ(document.text, "First page\n\nThird page");
  EXPECT_EQ(document.format, "pdf");
  EXPECT_FALSE(document.truncated);
}

TEST(NoteSamplePdfTest, ReadsTheFirstTwoHundredPagesOnly) {
  const ExtractedDocument document = extract("long.pdf", make_pdf(numbered("Page", 250)));
  EXPECT_TRUE(document.truncated);
  EXPECT_NE(document.text.find("Page200"), std::string::npos);
  EXPECT_EQ(document.text.find("Page201"), std::string::npos);
  EXPECT_TRUE(document.text.starts_with("Page1\n\nPage2\n\n"));
}

TEST(NoteSamplePdfTest, TextOnlyBeyondThePageLimitCountsAsNoText) {
  std::vector<std::string> pages(200, "");
  pages.push_back("Late text");
  EXPECT_EQ(reason_for("scan.pdf", make_pdf(pages)), "The PDF has no selectable text; scanned PDFs require OCR.");
}

TEST(NoteSamplePdfTest, StopsReadingPagesOnceTheDeadlinePassed) {
  TickingClock clock;  // deadline at the first reading + 20; one reading per page
  const ExtractedDocument document = extract("slow.pdf", make_pdf(numbered("Page", 30)), {&clock});
  EXPECT_TRUE(document.truncated);
  EXPECT_NE(document.text.find("Page20"), std::string::npos);
  EXPECT_EQ(document.text.find("Page21"), std::string::npos);
}

TEST(NoteSampleDocxTest, ReadsParagraphsAndTableCellsInOrder) {
  const std::string body = docx_paragraph("Intro") +
                           "<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>A1</w:t></w:r></w:p></w:tc>"
                           "<w:tc><w:p><w:r><w:t>B1</w:t></w:r></w:p><w:p><w:r><w:t>B1b</w:t></w:r></w:p></w:tc></w:tr>"
                           "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p><w:r><w:t>B2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
                           "<w:p/><w:p><w:r><w:t xml:space=\"preserve\">Tab</w:t><w:tab/><w:t>bed</w:t><w:br/>"
                           "<w:t>line</w:t></w:r></w:p><w:sectPr/>";
  const ExtractedDocument document = extract("notes.docx", make_docx(body));
  EXPECT_EQ(document.text, "Intro\nA1\nB1\nB1b\n\nB2\n\nTab\tbed\nline");
  EXPECT_EQ(document.format, "docx");
  EXPECT_FALSE(document.truncated);
}

TEST(NoteSampleDocxTest, CountsEveryBlockAgainstTheLimit) {
  std::string empty_paragraphs;
  for (int i = 0; i < 6000; ++i) empty_paragraphs += "<w:p/>";
  const ExtractedDocument empty = extract("empty.docx", make_docx(empty_paragraphs));
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(empty.truncated);

  std::string exactly;
  for (int i = 0; i < 4999; ++i) exactly += "<w:p/>";
  exactly += docx_paragraph("last");
  const ExtractedDocument whole = extract("whole.docx", make_docx(exactly));
  EXPECT_EQ(whole.text, "last");
  EXPECT_FALSE(whole.truncated);
}

TEST(NoteSampleDocxTest, StopsOnceTheDeadlinePassed) {
  std::string body;
  for (const auto& text : numbered("Block", 100)) body += docx_paragraph(text);
  TickingClock clock;
  const ExtractedDocument document = extract("slow.docx", make_docx(body), {&clock});
  EXPECT_TRUE(document.truncated);
  EXPECT_NE(document.text.find("Block19"), std::string::npos);
  EXPECT_EQ(document.text.find("Block30"), std::string::npos);
}

TEST(NoteSampleDocxTest, KeepsAtMostTheDocumentCharacterLimit) {
  const std::string body = docx_paragraph(std::string(150'000, 'a')) + docx_paragraph(std::string(150'000, 'b'));
  const ExtractedDocument document = extract("big.docx", make_docx(body));
  EXPECT_TRUE(document.truncated);
  EXPECT_EQ(document.text.size(), MAX_DOCUMENT_CHARS);
  EXPECT_EQ(document.text[150'000], '\n');
}

TEST(NoteSampleDocxTest, RefusesAPackageThatExpandsTooFar) {
  const std::string package =
      make_docx(docx_paragraph("x"), {{"word/media/filler.bin", std::string(84'000'000, '\0')}});
  try {
    (void)extract("huge.docx", package);
    FAIL() << "accepted";
  } catch (const DocumentTooLargeError& refusal) {
    EXPECT_EQ(refusal.reason(), "huge.docx exceeds the expanded DOCX size limit of 83886080 bytes.");
    EXPECT_TRUE(refusal.expanded());
    EXPECT_EQ(refusal.limit_bytes(), MAX_DOCX_EXPANDED_BYTES);
  }
}

// Declares `size` as the main part's uncompressed size in both its local
// header and the central directory.
std::string with_declared_main_size(std::string package, std::uint32_t size) {
  const std::string name = "word/document.xml";
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) package[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  for (std::size_t at = package.find(name); at != std::string::npos; at = package.find(name, at + 1)) {
    if (at >= 30 && package.compare(at - 30, 4, "PK\x03\x04") == 0) put32(at - 30 + 22);
    if (at >= 46 && package.compare(at - 46, 4, "PK\x01\x02") == 0) put32(at - 46 + 24);
  }
  return package;
}

TEST(NoteSampleDocxTest, AnEntryLongerThanDeclaredIsDamaged) {
  const std::string package = make_docx(docx_paragraph(std::string(5000, 'x')));
  EXPECT_EQ(reason_for("lying.docx", with_declared_main_size(package, 100)), "The DOCX document could not be parsed.");
  EXPECT_EQ(extract("honest.docx", package).text, std::string(5000, 'x'));
}

constexpr const char* kSubjectW = "__substg1.0_0037001F";
constexpr const char* kSubjectA = "__substg1.0_0037001E";
constexpr const char* kBodyW = "__substg1.0_1000001F";
constexpr const char* kBodyA = "__substg1.0_1000001E";
constexpr const char* kHtml = "__substg1.0_10130102";
constexpr const char* kRtf = "__substg1.0_10090102";
constexpr const char* kProps = "__properties_version1.0";
constexpr std::uint32_t kInternetCp = 0x3FDE0003;
constexpr std::uint32_t kMessageCp = 0x3FFD0003;

TEST(NoteSampleMsgTest, UnicodeStreamsPaddedWithZerosGiveCleanText) {
  const std::string message =
      make_msg({{kSubjectW, utf16le("Weekly\r\n\tsync", 4096)}, {kBodyW, utf16le("  Agreed on dates.\n", 4096)}});
  const ExtractedDocument document = extract("mail.msg", message);
  EXPECT_EQ(document.text, "Subject: Weekly sync\n\nAgreed on dates.");
  EXPECT_EQ(document.format, "msg");
  EXPECT_FALSE(document.truncated);
}

struct MsgCase {
  std::string label;
  std::vector<std::pair<std::string, std::string>> streams;
  std::string outcome;  // the text, or the refusal's reason
};

TEST(NoteSampleMsgTest, ChoosesBodiesAndCodePagesAsDeclared) {
  const std::vector<MsgCase> cases = {
      {"no_subject", {{kBodyW, utf16le("Only body")}}, "Only body"},
      {"default_cp1252", {{kSubjectA, "Caf\xe9"}, {kBodyA, "x\x80"}}, "Subject: Caf\xc3\xa9\n\nx\xe2\x82\xac"},
      {"internet_code_page_wins",
       {{kProps, msg_properties({{kInternetCp, 65001}, {kMessageCp, 1252}})}, {kBodyA, "Caf\xc3\xa9"}},
       "Caf\xc3\xa9"},
      {"message_code_page_utf16", {{kProps, msg_properties({{kMessageCp, 1200}})}, {kBodyA, utf16le("wide")}}, "wide"},
      {"later_entry_replaces",
       {{kProps, msg_properties({{kMessageCp, 932}, {kMessageCp, 65001}})}, {kBodyA, "ok"}},
       "ok"},
      {"unsupported_code_page",
       {{kProps, msg_properties({{kMessageCp, 932}})}, {kBodyA, "x"}},
       "The MSG message declares unsupported encoding 932."},
      {"subject_decides_code_page",
       {{kProps, msg_properties({{kMessageCp, 932}})}, {kSubjectA, "s"}, {kBodyW, utf16le("body")}},
       "The MSG message declares unsupported encoding 932."},
      {"unicode_streams_ignore_code_page",
       {{kProps, msg_properties({{kMessageCp, 932}})}, {kSubjectW, utf16le("s")}, {kBodyW, utf16le("body")}},
       "Subject: s\n\nbody"},
      {"bad_cp1252", {{kBodyA, "\x81"}}, "The MSG message could not be decoded using cp1252."},
      {"bad_utf8",
       {{kProps, msg_properties({{kInternetCp, 65001}})}, {kBodyA, "\xff"}},
       "The MSG message could not be decoded using utf-8."},
      {"bad_utf16", {{kBodyW, "odd"}}, "The MSG message could not be decoded using utf-16-le."},
      {"html_when_plain_blank",
       {{kBodyW, utf16le("  ")}, {kHtml, "<p>From <b>HTML</b></p><script>x</script>"}},
       "From HTML"},
      {"rtf_only",
       {{kSubjectW, utf16le("s")}, {kRtf, "compressed"}},
       "The MSG message contains only an unsupported RTF body."},
      {"no_body", {{kSubjectW, utf16le("s")}}, "The MSG message has no usable body."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string message = make_msg(c.streams);
    std::string outcome;
    try {
      outcome = extract("m.msg", message).text;
    } catch (const UnsupportedDocumentError& refusal) {
      outcome = refusal.reason();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// A damaged message's container makes its parser warn in words taken from
// the file's bytes; none of that reaches standard error.
TEST(NoteSampleMsgTest, ADamagedContainerLeavesNothingOnStandardError) {
  std::string message = make_msg({{kBodyW, utf16le("Body")}});
  // Each entry of the first directory sector gets a type no container has.
  const auto at = [&message](std::size_t offset) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(message[offset]));
  };
  const std::uint32_t first = at(0x30) | at(0x31) << 8 | at(0x32) << 16 | at(0x33) << 24;
  const std::size_t directory = (static_cast<std::size_t>(first) + 1) * 512;
  ASSERT_LE(directory + 512, message.size());
  for (std::size_t entry = 0; entry < 4; ++entry) message[directory + entry * 128 + 66] = 0x62;
  testing::internal::CaptureStderr();
  try {
    (void)extract("m.msg", message);
  } catch (const UnsupportedDocumentError&) {
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The joiner cuts the text at its bound wherever the bound falls (in a
// separator, in a piece, exactly at a piece's end), and its observer hears
// each addition as it went in.
TEST(NoteSampleJoinerTest, CutsAtTheBoundAndTellsEachAddition) {
  struct Case {
    const char* name;
    std::size_t bound;  // in code points
    std::string joined;
    std::vector<std::string> heard;
    bool full;
  };
  // Pieces of two-byte characters, so a cut falls between characters.
  const std::vector<Case> cases = {
      {"room for all",
       20,
       "ab-\xc3\xa9"
       "cd-\xc3\xa9\xc3\xa9\xc3\xa9",
       {"ab",
        "-\xc3\xa9"
        "cd",
        "-\xc3\xa9\xc3\xa9\xc3\xa9"},
       false},
      {"exactly full",
       10,
       "ab-\xc3\xa9"
       "cd-\xc3\xa9\xc3\xa9\xc3\xa9",
       {"ab",
        "-\xc3\xa9"
        "cd",
        "-\xc3\xa9\xc3\xa9\xc3\xa9"},
       false},
      {"cut in the last piece",
       9,
       "ab-\xc3\xa9"
       "cd-\xc3\xa9\xc3\xa9",
       {"ab",
        "-\xc3\xa9"
        "cd",
        "-\xc3\xa9\xc3\xa9"},
       true},
      {"cut after a separator",
       8,
       "ab-\xc3\xa9"
       "cd-\xc3\xa9",
       {"ab",
        "-\xc3\xa9"
        "cd",
        "-\xc3\xa9"},
       true},
      {"cut in a separator",
       7,
       "ab-\xc3\xa9"
       "cd-",
       {"ab",
        "-\xc3\xa9"
        "cd",
        "-"},
       true},
      {"cut in a later piece",
       5,
       "ab-\xc3\xa9"
       "c",
       {"ab",
        "-\xc3\xa9"
        "c"},
       true},
      {"cut in the first piece", 1, "a", {"a"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> heard;
    const detail::TextObserver observer = [&heard](std::string_view piece) { heard.emplace_back(piece); };
    detail::BoundedJoiner joiner("-\xc3\xa9", c.bound, &observer);
    bool fits = true;
    for (const std::string_view piece : {"ab", "cd", "\xc3\xa9\xc3\xa9"}) fits = fits && joiner.add(piece);
    EXPECT_EQ(fits, !c.full);
    EXPECT_EQ(joiner.full(), c.full);
    EXPECT_FALSE(c.full && joiner.add("more"));
    EXPECT_EQ(joiner.take(), c.joined);
    EXPECT_EQ(heard, c.heard);
  }
}

// White space is stripped at both ends of UTF-8 as it is of code points:
// wide spaces too, and never into a character or past a byte that is not
// UTF-8.
TEST(NoteSampleJoinerTest, StripsUtf8AsCodePoints) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n", ""},
      {"\xe2\x80\xa8\xc2\xa0 a b \xe3\x80\x80\n", "a b"},
      {"\xc3\xa9", "\xc3\xa9"},
      {" \xff ", "\xff"},
      {"\xe2\x80 x \xa8", "\xe2\x80 x \xa8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detail::strip(std::string_view(c.text)), c.kept);
    const std::u32string decoded = core::unicode::decode_lenient(c.text);
    EXPECT_EQ(core::unicode::decode_lenient(detail::strip(std::string_view(c.text))),
              detail::strip(std::u32string_view(decoded)));
  }
}

// A long document's blocks are stripped as a whole, keeping what lies
// between the first and the last.
TEST(NoteSampleDocxTest, StripsTheWholeTextOnlyAtItsEnds) {
  std::string body = docx_paragraph("  ") + docx_paragraph("  first line");
  for (int i = 0; i < 500; ++i) body += docx_paragraph("line " + std::to_string(i) + " caf\xc3\xa9");
  body += docx_paragraph("last line  ") + docx_paragraph(" ");
  const ExtractedDocument document = extract("long.docx", make_docx(body));
  EXPECT_FALSE(document.truncated);
  EXPECT_TRUE(document.text.starts_with("first line\nline 0 caf\xc3\xa9\n")) << document.text.substr(0, 40);
  EXPECT_TRUE(document.text.ends_with("line 499 caf\xc3\xa9\nlast line"));
}

}  // namespace
}  // namespace elvarin::ask
