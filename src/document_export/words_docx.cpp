// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/words_docx.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/wipe.h"
#include "document_export/document_model.h"
#include "document_export/memory_zip.h"
#include "document_export/word_writer.h"

namespace elvarin::document_export {
namespace {

using security::SecureBytes;

constexpr std::string_view kCoreMember = "docProps/core.xml";
constexpr std::string_view kDublinCoreTerms = "http://purl.org/dc/terms/";
// 1980-01-01 00:00:00, the earliest time a zip member can carry.
constexpr zip_uint16_t kMemberTime = 0;
constexpr zip_uint16_t kMemberDate = (0 << 9) | (1 << 5) | 1;
constexpr int kDeflateLevel = 9;

// The words' own strings in the document, zeroed however rendering ends.
class WipeValues {
 public:
  explicit WipeValues(Section& section) : section_(section) {}
  WipeValues(const WipeValues&) = delete;
  WipeValues& operator=(const WipeValues&) = delete;
  ~WipeValues() {
    for (Block& block : section_.blocks) {
      if (auto* value = std::get_if<KeyValue>(&block)) core::wipe_bytes(value->value.data(), value->value.capacity());
    }
  }

 private:
  Section& section_;
};

// A package read in place from the caller's bytes, consistency checked.
class SourcePackage {
 public:
  explicit SourcePackage(std::span<const std::byte> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      archive_.reset(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
      if (!archive_) zip_source_free(source);
    }
    zip_error_fini(&error);
    if (!archive_) throw core::RuntimeError("package could not be opened");
  }

  zip_t* get() const noexcept { return archive_.get(); }

 private:
  struct Discard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
  };
  std::unique_ptr<zip_t, Discard> archive_;
};

SecureBytes read_member(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    throw core::RuntimeError("package member could not be read");
  }
  SecureBytes content(static_cast<std::int64_t>(stat.size));
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) throw core::RuntimeError("package member could not be read");
  const zip_int64_t read = zip_fread(file, content.data(), content.size());
  zip_fclose(file);
  if (read != static_cast<zip_int64_t>(content.size())) throw core::RuntimeError("package member could not be read");
  return content;
}

struct DocFree {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};

bool is_core_time(const xmlNode* node) {
  if (node->type != XML_ELEMENT_NODE || node->ns == nullptr || node->ns->href == nullptr) return false;
  const std::string_view space(reinterpret_cast<const char*>(node->ns->href));
  const std::string_view name(reinterpret_cast<const char*>(node->name));
  return space == kDublinCoreTerms && (name == "created" || name == "modified");
}

void remove_core_times(xmlNode* parent) {
  for (xmlNode* child = parent->children; child != nullptr;) {
    xmlNode* next = child->next;
    if (is_core_time(child)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      remove_core_times(child);
    }
    child = next;
  }
}

// The core properties without their times, declared UTF-8 and standalone.
SecureBytes without_core_times(const SecureBytes& xml) {
  const std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(reinterpret_cast<const char*>(xml.data()),
                                                           static_cast<int>(xml.size()), nullptr, nullptr,
                                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr) throw core::RuntimeError("core properties could not be read");
  remove_core_times(root);
  doc->standalone = 1;
  xmlChar* out = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
  if (out == nullptr || size < 0) throw core::RuntimeError("core properties could not be written");
  SecureBytes written = SecureBytes::copy_of(std::string_view(reinterpret_cast<const char*>(out), size));
  core::wipe_bytes(out, static_cast<std::size_t>(size));
  xmlFree(out);
  return written;
}

}  // namespace

SecureBytes deterministic_package(std::span<const std::byte> package) {
  const SourcePackage source(package);
  // Rewritten members, read in place by the target until it is written.
  std::vector<SecureBytes> rewritten;
  MemoryZip target;
  const zip_int64_t count = zip_get_num_entries(source.get(), 0);
  if (count < 0) throw core::RuntimeError("package could not be read");
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* name = zip_get_name(source.get(), i, ZIP_FL_ENC_RAW);
    zip_stat_t stat;
    zip_uint8_t system = 0;
    zip_uint32_t external = 0;
    zip_uint32_t comment_length = 0;
    const char* comment = zip_file_get_comment(source.get(), i, &comment_length, ZIP_FL_ENC_RAW);
    if (name == nullptr || zip_stat_index(source.get(), i, 0, &stat) != 0 ||
        zip_file_get_external_attributes(source.get(), i, 0, &system, &external) != 0) {
      throw core::RuntimeError("package member could not be read");
    }
    // A deflated member is copied as it is, never inflated here; any other
    // is inflated and deflated anew.
    const bool deflated = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method == ZIP_CM_DEFLATE;
    zip_source_t* original = zip_source_zip(target.archive(), source.get(), i, deflated ? ZIP_FL_COMPRESSED : 0, 0, -1);
    if (original == nullptr) throw core::RuntimeError("package member could not be read");
    zip_uint64_t entry = 0;
    if (name == kCoreMember) {
      // The member's attributes as libzip reads them from the source entry.
      zip_file_attributes_t attributes;
      const int got = zip_source_get_file_attributes(original, &attributes);
      zip_source_free(original);
      if (got != 0) throw core::RuntimeError("package member could not be read");
      rewritten.push_back(without_core_times(read_member(source.get(), i)));
      entry = target.add(name, rewritten.back().bytes(), ZIP_FL_ENC_GUESS, &attributes);
    } else {
      entry = target.add(name, original, ZIP_FL_ENC_GUESS);
    }
    zip_t* archive = target.archive();
    if (zip_file_set_dostime(archive, entry, kMemberTime, kMemberDate, 0) != 0 ||
        zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_external_attributes(archive, entry, 0, system, external) != 0 ||
        (comment_length > 0 &&
         zip_file_set_comment(archive, entry, comment, static_cast<zip_uint16_t>(comment_length), 0) != 0)) {
      throw core::RuntimeError("package member could not be stamped");
    }
  }
  return target.finish();
}

SecureBytes render_words_package(std::string_view title, std::string_view section_title, std::string_view warning,
                                 std::span<const LabelledWord> words) {
  Document document;
  document.title.emplace(title);
  Section& section = document.sections.emplace_back();
  section.title.assign(section_title);
  // Built in place and never regrown: a moved short string would leave its
  // bytes behind where no wipe reaches.
  section.blocks.reserve(words.size() + 1);
  const WipeValues wipe(section);
  std::get<Paragraph>(section.blocks.emplace_back(std::in_place_type<Paragraph>)).text.assign(warning);
  for (const LabelledWord& word : words) {
    auto& value = std::get<KeyValue>(section.blocks.emplace_back(std::in_place_type<KeyValue>));
    value.label.assign(word.label);
    value.value.assign(word.word);
  }
  const SecureBytes rendered = render_docx_secure(document);
  return deterministic_package(rendered.bytes());
}

}  // namespace elvarin::document_export
