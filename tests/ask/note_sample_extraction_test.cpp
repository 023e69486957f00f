// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_sample_extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ask/note_sample_fixtures.h"
#include "support/temp_dir.h"

namespace elvarin::ask {
namespace {

using test_support::write_bytes;

// Runs extract_text() on real files in a temporary directory and checks either the refusal or the
// extracted text. Each test writes its bytes under a chosen name, since the extension decides how
// the content is read. Refusals go through reason_for(), which turns the exception into a string
// to compare, while accepted files are checked for text, format and the truncated flag. Size, file
// kind and type are tested apart because a file can fail more than one of them, and the reason
// given depends on which is checked first.
class NoteSampleFileTest : public ::testing::Test {
 protected:
  // The HTML tests write page.html again for each case, so they rely on the new bytes replacing
  // the old ones.
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    const auto path = dir_.path() / name;
    write_bytes(path, bytes);
    return path;
  }
  // Also checks that every such refusal carries the same hint and that what() equals the reason.
  // An exception of an unrelated type passes through and fails the test, and a file that is read
  // gives "(accepted)", which matches no expected reason.
  std::string reason_for(const std::filesystem::path& path) {
    try {
      (void)extract_text(path);
    } catch (const UnsupportedDocumentError& refusal) {
      EXPECT_EQ(refusal.hint(), "Save it as DOCX or PDF and try again");
      EXPECT_STREQ(refusal.what(), refusal.reason().c_str());
      return refusal.reason();
    }
    return "(accepted)";
  }

  // googletest builds a new fixture for each test, so files of one test are not seen by another.
  test_support::TempDir dir_;
};

struct RefusalCase {
  std::string label;
  std::string name;
  std::string bytes;
  std::string reason;
};

// The bytes 0x81, 0x8F and 0x9D are invalid UTF-8 where they stand and have no character in
// cp1252, so both decodings fail. A name such as ".txt" has no extension by the rules of
// std::filesystem, hence the same reason as README. The reason shows the extension in lower case
// even when the name does not.
TEST_F(NoteSampleFileTest, RefusesEachUnreadableFileWithItsReason) {
  const std::vector<RefusalCase> cases = {
      {"legacy_doc_any_case", "report.DOC", "x", "Legacy DOC files are not supported."},
      {"other_extension", "notes.RTF", "x", "Files with the .rtf extension are not supported."},
      {"no_extension", "README", "x", "Files without an extension are not supported."},
      {"dot_file", ".txt", "x", "Files without an extension are not supported."},
      {"text_neither_encoding", "bad.txt", "ok \x81", "The .txt document could not be decoded as UTF-8 or cp1252."},
      {"markdown_neither_encoding", "bad.md", "\x8f", "The .md document could not be decoded as UTF-8 or cp1252."},
      {"html_neither_encoding", "bad.html", "<p>\x9d</p>",
       "The HTML document could not be decoded as UTF-8 or cp1252."},
      {"pdf_garbage", "broken.pdf", "%PDF-1.4 nothing else", "The PDF document could not be parsed."},
      {"pdf_without_text", "scan.pdf", test_support::make_pdf({"", ""}),
       "The PDF has no selectable text; scanned PDFs require OCR."},
      {"pdf_encrypted", "locked.pdf", test_support::make_pdf({"Hidden"}, true),
       "The PDF is encrypted and cannot be read."},
      {"docx_not_zip", "broken.docx", "PK not really", "The DOCX document could not be parsed."},
      {"docx_without_document", "empty.docx", test_support::make_zip({{"word/other.xml", "<x/>"}}),
       "The DOCX document could not be parsed."},
      {"docx_bad_xml", "bad.docx", test_support::make_docx("<w:p><w:r><w:t>unclosed"),
       "The DOCX document could not be parsed."},
      {"msg_not_compound", "broken.msg", "not a compound file", "The MSG message could not be parsed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(reason_for(file(c.name, c.bytes)), c.reason);
  }
}

TEST_F(NoteSampleFileTest, SizeIsCheckedBeforeTheType) {
  // The extension is one that is refused by itself, so only a size check that comes first can give
  // the error expected below.
  const auto path = dir_.path() / "big.doc";
  write_bytes(path, "");
  // 30,000,000 bytes lie above the limit of 26,214,400, which is 25 times 1,024 times 1,024.
  ASSERT_EQ(::truncate(path.c_str(), 30'000'000), 0);  // sparse: nothing is written
  try {
    (void)extract_text(path);
    FAIL() << "accepted";
  } catch (const DocumentTooLargeError& refusal) {
    EXPECT_EQ(refusal.reason(), "big.doc exceeds the file size limit of 26214400 bytes.");
    EXPECT_EQ(refusal.file_name(), "big.doc");
    EXPECT_EQ(refusal.limit_bytes(), MAX_FILE_BYTES);
    EXPECT_FALSE(refusal.expanded());
    EXPECT_EQ(refusal.hint(), "Save it as DOCX or PDF and try again");
  }
}

TEST_F(NoteSampleFileTest, AFileOfExactlyTheLimitIsRead) {
  const auto path = dir_.path() / "limit.txt";
  write_bytes(path, "a");
  // The limit is inclusive: a file of just this size is accepted, and its text is then cut by the
  // separate character bound.
  ASSERT_EQ(::truncate(path.c_str(), MAX_FILE_BYTES), 0);  // "a" then NULs: valid UTF-8
  const ExtractedDocument document = extract_text(path);
  EXPECT_TRUE(document.truncated);
  // The size in bytes can stand for characters because "a" and NUL take one byte each.
  EXPECT_EQ(document.text.size(), MAX_DOCUMENT_CHARS);
}

TEST_F(NoteSampleFileTest, PathsThatAreNoPlainFileAreRefused) {
  const auto target = file("real.txt", "hello");
  // All but the missing file end in .txt and exist, so the refusal can only come from what kind of
  // file they are. The link points to a readable text file, which shows that links are not
  // followed.
  const auto link = dir_.path() / "link.txt";
  std::filesystem::create_symlink(target, link);
  const auto folder = dir_.path() / "folder.txt";
  std::filesystem::create_directory(folder);
  const auto pipe = dir_.path() / "pipe.txt";
  // A plain blocking open of a pipe for reading waits for a writer, and none ever comes here.
  // Reading it without a check of its kind could hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  EXPECT_EQ(reason_for(dir_.path() / "missing.txt"), "The selected document could not be opened.");
  EXPECT_EQ(reason_for(link), "The selected path is not a regular file.");
  EXPECT_EQ(reason_for(folder), "The selected path is not a regular file.");
  EXPECT_EQ(reason_for(pipe), "The selected path is not a regular file.");
}

// In the cp1252 case 0xE9 is followed by a blank and so is not valid UTF-8. The file is then read
// as cp1252, where 0xE9 is the accented e and 0x80 the euro sign, and comes out as UTF-8. A
// leading byte order mark stays in the text.
TEST_F(NoteSampleFileTest, PlainTextKeepsItsCharactersAndFormat) {
  struct Case {
    std::string label, name, bytes, text, format;
  };
  const std::vector<Case> cases = {
      {"utf8_upper_extension", "notes.TXT", "Caf\xc3\xa9\n", "Caf\xc3\xa9\n", "txt"},
      {"cp1252_fallback", "old.txt", "Caf\xe9 \x80", "Caf\xc3\xa9 \xe2\x82\xac", "txt"},
      {"markdown_uninterpreted", "a.md", "# Title\n*x*", "# Title\n*x*", "md"},
      {"bom_kept", "bom.txt", "\xef\xbb\xbfhi", "\xef\xbb\xbfhi", "txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ExtractedDocument document = extract_text(file(c.name, c.bytes));
    EXPECT_EQ(document.text, c.text);
    // The format is in lower case, while the name and the path keep the case of the file.
    EXPECT_EQ(document.format, c.format);
    EXPECT_EQ(document.name, c.name);
    EXPECT_EQ(document.path, dir_.path() / c.name);
    EXPECT_FALSE(document.truncated);
  }
}

TEST_F(NoteSampleFileTest, LongTextIsCutByCharactersNotBytes) {
  std::string text;
  for (int i = 0; i < 250'000; ++i) text += "\xc3\xa9";
  const ExtractedDocument document = extract_text(file("long.txt", text));
  EXPECT_TRUE(document.truncated);
  // Each letter takes two bytes, so a cut after MAX_DOCUMENT_CHARS characters leaves twice that
  // many bytes. A cut by bytes would leave half.
  EXPECT_EQ(document.text.size(), 2 * MAX_DOCUMENT_CHARS);
}

struct HtmlCase {
  std::string label;
  std::string markup;
  std::string text;
};

// Block tags and br both give one blank line, and breaks that meet do not add up: the end of one
// paragraph and the start of the next still make two line feeds. Breaks at the edges are dropped,
// as are blanks that stand alone between blocks. CRLF and a lone CR each become one line feed.
TEST_F(NoteSampleFileTest, HtmlKeepsVisibleTextWithBlockBreaks) {
  const std::vector<HtmlCase> cases = {
      {"blocks_and_script", "A<p>B</p><p>C</p><script>x</script>", "A\n\nB\n\nC"},
      {"style_ignored", "<style>p{}</style><P>Shown</P>", "Shown"},
      {"both_ignored", "<style>a</style>b<script>c</script>", "b"},
      {"references", "<p>Fish &amp; chips &eacute; &#x41;</p>", "Fish & chips \xc3\xa9 A"},
      {"br_once", "one<br>two", "one\n\ntwo"},
      {"crlf", "a\r\nb\rc", "a\nb\nc"},
      {"blank_lines_with_blanks", "<div>a</div> \t\n<div>b</div>", "a\n\nb"},
      {"list_and_heading", "<h1>T</h1><ul><li>x</li><li>y</li></ul>", "T\n\nx\n\ny"},
      {"attributes_ignored", "<div class=\"x\" title=\"secret\">v</div>", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ExtractedDocument document = extract_text(file("page.html", c.markup));
    EXPECT_EQ(document.text, c.text);
    EXPECT_EQ(document.format, "html");
    EXPECT_FALSE(document.truncated);
  }
}

TEST_F(NoteSampleFileTest, HtmlStopsAtTheCharacterBound) {
  const ExtractedDocument bare = extract_text(file("bare.htm", std::string(250'000, 'A')));
  // The bound must lie below 250,000 for this input to be cut, and text without tags fills it
  // exactly.
  EXPECT_EQ(bare.text.size(), MAX_DOCUMENT_CHARS);
  EXPECT_EQ(bare.text.find_first_not_of('A'), std::string::npos);
  EXPECT_TRUE(bare.truncated);
  // The format follows the extension as written and is not unified to "html".
  EXPECT_EQ(bare.format, "htm");

  std::string paragraphs;
  // The letters alone come to 240,000, and the two line feeds between paragraphs are part of the
  // size checked below.
  for (int i = 0; i < 30'000; ++i) paragraphs += "<p>abcdefgh</p>";
  const ExtractedDocument many = extract_text(file("many.html", paragraphs));
  EXPECT_TRUE(many.truncated);
  // Only an upper bound is asked for here, since the cut may fall at a break between paragraphs.
  EXPECT_LE(many.text.size(), MAX_DOCUMENT_CHARS);
  EXPECT_TRUE(many.text.starts_with("abcdefgh\n\nabcdefgh"));
}

}  // namespace
}  // namespace elvarin::ask
