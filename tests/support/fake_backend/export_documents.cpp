// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/export_documents.h"

#include <fmt/format.h>
#include <zip.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace elvarin::test_support::fake_backend {
namespace {

// Turns lines of text into a finished PDF or Word document held in a string. Each renderer passes
// every line through its own escaping helper, pdf_string() or xml_text(). The PDF is written by
// hand: its objects are collected in number order, then appended while their byte offsets are
// noted for the cross-reference table near the end. The Word package is three XML parts that
// libzip packs into a memory buffer, which is read back once the archive is closed. A libzip
// failure surfaces as std::runtime_error.
constexpr std::size_t kLinesPerPage = 48;

// Returns the line as a PDF literal string. Parentheses and backslashes get a backslash, since a
// bare one could end the string early or begin an escape: a(b becomes (a\(b).
std::string pdf_string(const std::string& line) {
  std::string out = "(";
  for (const unsigned char c : line) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (c < 0x80 || c >= 0xc0) {
      // A two-byte character such as C3 A9 gives one mark for C3, and A9 matches no branch.
      out += '?';  // one mark per character: continuation bytes add none
    }
  }
  return out + ")";
}

std::string xml_text(const std::string& line) {
  std::string out;
  for (const char c : line) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative and be lost
        // without the cast. Control characters other than tab are dropped, line feeds included;
        // XML 1.0 forbids most of them.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

}  // namespace

std::string render_pdf_lines(const std::vector<std::string>& lines) {
  // Rounds up, and an empty list still yields one blank page: 48 lines make one page, 49 make (49
  // + 47) / 48 = 2.
  const std::size_t pages = std::max<std::size_t>(1, (lines.size() + kLinesPerPage - 1) / kLinesPerPage);
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its contents per page.
  std::vector<std::string> objects;
  std::string kids;
  // Page p is object 4 + 2p and its contents 5 + 2p, so two pages give "4 0 R 6 0 R ". The order
  // of the push_back calls below must keep to these numbers.
  for (std::size_t page = 0; page < pages; ++page) kids += fmt::format("{} 0 R ", 4 + 2 * page);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t page = 0; page < pages; ++page) {
    // TL sets the 14-point step that T* moves down, so 48 lines run from y = 760 to 760 - 47 * 14
    // = 102 and stay on the 792-point page.
    std::string stream = "BT /F1 11 Tf 14 TL 56 760 Td\n";
    for (std::size_t i = page * kLinesPerPage; i < std::min(lines.size(), (page + 1) * kLinesPerPage); ++i) {
      stream += pdf_string(lines[i]) + " Tj T*\n";
    }
    stream += "ET\n";
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents {} 0 R >>",
                    5 + 2 * page));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", stream.size(), stream));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the append, so that it points at the first byte of "N 0 obj".
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  // The count is one above the number of objects because entry 0 heads the free list.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // An entry must be exactly 20 bytes, newline included, so the zero padding and the space before
  // the newline have to stay.
  for (const std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

std::string render_docx_lines(const std::vector<std::string>& lines) {
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (const auto& line : lines) {
    document += "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_text(line) + "</w:t></w:r></w:p>";
  }
  document += "</w:body></w:document>";
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "</Types>";
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("zip buffer");
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    // The archive takes over the buffer only when the open succeeds, so here it must still be
    // freed.
    zip_source_free(buffer);
    throw std::runtime_error("zip open");
  }
  // zip_close() and zip_discard() drop the archive's reference to the buffer. This second
  // reference keeps the bytes readable afterwards, and each path below releases it.
  zip_source_keep(buffer);
  for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"[Content_Types].xml", &types},
                                   {"_rels/.rels", &rels},
                                   {"word/document.xml", &document}}) {
    // The final 0 leaves the text with the caller. libzip reads it during zip_close(), so the
    // three strings must stay alive and unchanged until then.
    zip_source_t* member = zip_source_buffer(archive, text->data(), text->size(), 0);
    if (member == nullptr || zip_file_add(archive, name, member, ZIP_FL_ENC_UTF_8) < 0) {
      // A member belongs to the archive only after a successful add; freeing a null one does
      // nothing.
      zip_source_free(member);
      zip_discard(archive);
      zip_source_free(buffer);
      throw std::runtime_error("zip add");
    }
  }
  if (zip_close(archive) != 0) {
    // A failed close leaves the archive open, so it still has to be discarded.
    zip_discard(archive);
    zip_source_free(buffer);
    throw std::runtime_error("zip close");
  }
  std::string out;
  if (zip_source_open(buffer) == 0) {
    char chunk[4096];
    zip_int64_t read = 0;
    while ((read = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(read));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (out.empty()) throw std::runtime_error("zip read");
  return out;
}

}  // namespace elvarin::test_support::fake_backend
