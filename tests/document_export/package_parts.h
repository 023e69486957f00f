// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace elvarin::document_export {

// Every member's content of a package, read back with libzip's consistency
// checks on; a package that does not open is a test failure.
inline std::map<std::string, std::string> unpack(std::span<const std::byte> bytes) {
  // Discarding closes the archive without writing anything back, which suits a read-only source.
  struct ArchiveClose {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
  };
  zip_error_t error;
  zip_error_init(&error);
  // The zero tells libzip not to free the buffer. The caller keeps ownership, and the bytes must
  // stay valid while the archive is open.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  std::unique_ptr<zip_t, ArchiveClose> archive(source ? zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error)
                                                      : nullptr);
  zip_error_fini(&error);
  std::map<std::string, std::string> parts;
  if (!archive) {
    // A successful open hands the source to the archive, but a failed one leaves it with the
    // caller. It is therefore freed on this path alone; freeing it after success would release it
    // twice.
    if (source) zip_source_free(source);
    ADD_FAILURE() << "not a consistent zip archive";
    return parts;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat);
    zip_file_t* file = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
    std::string content(stat.size, '\0');
    // A short read or a read error, reported as -1, differs from the declared size and is recorded
    // as a failure.
    EXPECT_EQ(zip_fread(file, content.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    // If two members share a name, the later one replaces the earlier.
    parts[stat.name] = content;
  }
  return parts;
}

inline std::map<std::string, std::string> unpack(const std::vector<std::uint8_t>& bytes) {
  return unpack(std::as_bytes(std::span(bytes)));
}

// XPath answers over one part, with the WordprocessingML, core and
// extended-properties prefixes bound.
class Part {
 public:
  // Network access is disabled for the parse. Input that is not well formed leaves doc_ null,
  // which parsed() reports.
  explicit Part(const std::string& xml)
      : doc_(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET)) {}
  bool parsed() const { return doc_ != nullptr; }

  // Returns the text content of each matched node.
  std::vector<std::string> strings(const std::string& expression) const {
    std::vector<std::string> out;
    if (!doc_) {
      ADD_FAILURE() << "part does not parse";
      return out;
    }
    xmlXPathContext* context = xmlXPathNewContext(doc_.get());
    // XPath has no default namespace, so even elements written without a prefix need one in the
    // expression. Matching goes by URI, whatever prefix the part itself uses.
    xmlXPathRegisterNs(context, BAD_CAST "w", BAD_CAST "http://schemas.openxmlformats.org/wordprocessingml/2006/main");
    xmlXPathRegisterNs(context, BAD_CAST "dc", BAD_CAST "http://purl.org/dc/elements/1.1/");
    xmlXPathRegisterNs(context, BAD_CAST "dcterms", BAD_CAST "http://purl.org/dc/terms/");
    xmlXPathRegisterNs(context, BAD_CAST "ep",
                       BAD_CAST "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties");
    xmlXPathObject* result = xmlXPathEvalExpression(BAD_CAST expression.c_str(), context);
    // An invalid expression gives a null result, and one yielding a number or string has no node
    // set. Both end as an empty list without a recorded failure.
    if (result && result->nodesetval) {
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        // The content is a separate allocation, released once it has been copied into the list.
        xmlFree(text);
      }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return out;
  }
  // Pass a path that selects nodes: an expression such as count(//w:p) yields a number and would
  // be counted as 0 here.
  std::size_t count(const std::string& expression) const { return strings(expression).size(); }

 private:
  struct DocFree {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
  };
  std::unique_ptr<xmlDoc, DocFree> doc_;
};

}  // namespace elvarin::document_export
