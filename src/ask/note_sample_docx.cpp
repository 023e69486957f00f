// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <libxml/xmlreader.h>
#include <zip.h>

#include <memory>
#include <optional>

#include "ask/note_sample_extraction.h"
#include "ask/note_sample_readers.h"
#include "core/unicode.h"

namespace elvarin::ask::detail {
namespace {

// Reads the text of a DOCX file from its bytes in memory. The declared sizes in the archive are
// added up before anything is unpacked, then the main part is read whole and streamed through an
// XML reader. A walker follows the nesting by element depth and collects each top-level paragraph
// or table cell as a block, which it hands to a bounded joiner. Reaching a limit on time, blocks
// or length ends the walk with the text so far marked truncated, while a broken archive or broken
// XML throws.
constexpr std::string_view kNotParsed = "The DOCX document could not be parsed.";
constexpr std::string_view kMainPart = "word/document.xml";
constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kStrictWordNamespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";
// How many reader steps pass between two looks at the clock.
constexpr unsigned kClockEvery = 1024;

[[noreturn]] void damaged() { throw UnsupportedDocumentError(std::string(kNotParsed)); }

struct ArchiveCloser {
  // Discarding closes the archive without trying to write anything back.
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
struct ReaderCloser {
  void operator()(xmlTextReaderPtr reader) const noexcept { xmlFreeTextReader(reader); }
};

std::unique_ptr<zip_t, ArchiveCloser> open_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 means libzip neither copies nor frees the buffer, so the bytes must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    damaged();
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // An opened archive takes over the source; after a failed open it still belongs to the caller
    // and has to be freed here.
    zip_source_free(source);
    damaged();
  }
  return std::unique_ptr<zip_t, ArchiveCloser>(archive);
}

// The main part, never more than its directory entry declares.
std::string read_main_part(zip_t* archive) {
  const zip_int64_t index = zip_name_locate(archive, std::string(kMainPart).c_str(), 0);
  if (index < 0) damaged();
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE)) {
    damaged();
  }
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!entry) damaged();
  std::string data;
  // The one extra byte exposes an entry that unpacks to more than it declares: with 100 declared,
  // a 101st byte fills the buffer and the check after the loop rejects it. A shorter entry is
  // accepted at its real length.
  data.resize(static_cast<std::size_t>(info.size) + 1);
  std::size_t filled = 0;
  while (filled < data.size()) {
    const zip_int64_t got = zip_fread(entry.get(), data.data() + filled, data.size() - filled);
    if (got < 0) damaged();
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > info.size) damaged();
  data.resize(filled);
  return data;
}

// The body's elements the walker acts on; any other is passed over
// without a look at its namespace.
enum class Element { kOther, kBody, kParagraph, kTable, kCell, kText, kTab, kBreak };

// Looks at the local name alone, so a "p" from a foreign namespace also matches; word_element
// sorts those out.
Element element_named(const char* name) noexcept {
  if (name == nullptr) return Element::kOther;
  const std::string_view local(name);
  if (local == "p") return Element::kParagraph;
  if (local == "t") return Element::kText;
  if (local == "tab") return Element::kTab;
  if (local == "br" || local == "cr") return Element::kBreak;
  if (local == "tc") return Element::kCell;
  if (local == "tbl") return Element::kTable;
  if (local == "body") return Element::kBody;
  return Element::kOther;
}

// Errors are not lost by this: a failed read still returns a negative status, which walk() checks.
void drop_error(void*, xmlErrorPtr) {}

// Walks the body's paragraphs and table cells in order, each a block.
class BodyWalker {
 public:
  // The joiner is given the observer's address, so the observer must outlive the walker.
  BodyWalker(xmlTextReaderPtr reader, const core::MonotonicClock& clock, std::chrono::steady_clock::time_point deadline,
             const TextObserver& observer)
      : reader_(reader), clock_(clock), deadline_(deadline), joiner_("\n", MAX_DOCUMENT_CHARS, &observer) {}

  ReadText walk() {
    unsigned steps = 0;
    while (!stopped_) {
      const int status = xmlTextReaderRead(reader_);
      // A negative status is a parse error and throws away the blocks collected so far; 0 is the
      // normal end of the document.
      if (status < 0) damaged();
      if (status == 0) break;
      if (++steps % kClockEvery == 0 && clock_.now() > deadline_) {
        truncated_ = true;
        break;
      }
      step();
    }
    ReadText result;
    result.text = joiner_.take();
    // Stripped in place: the text is the document's whole length.
    const std::string_view kept = strip(result.text);
    // The offset has to be taken before the string changes, since kept is a view into it. For two
    // spaces, "ab" and a space, lead is 2: the resize to 4 drops the tail and the erase drops the
    // front.
    const auto lead = static_cast<std::size_t>(kept.data() - result.text.data());
    result.text.resize(lead + kept.size());
    result.text.erase(0, lead);
    result.truncated = truncated_;
    return result;
  }

 private:
  void step() {
    const int type = xmlTextReaderNodeType(reader_);
    if (type == XML_READER_TYPE_ELEMENT) {
      const Element element = word_element();
      const bool empty = xmlTextReaderIsEmptyElement(reader_) == 1;
      const int depth = xmlTextReaderDepth(reader_);
      start(element, depth);
      // The reader sends no end event for an empty element such as a self-closed paragraph, so it
      // is closed here; otherwise its block would stay open.
      if (empty) end(depth);
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      end(xmlTextReaderDepth(reader_));
    } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
                type == XML_READER_TYPE_CDATA) &&
               in_text_ && in_block()) {
      const auto* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader_));
      if (value != nullptr) append_text(value);
    }
  }

  // The current element, when it is one of ours in a Word namespace. Only
  // those few names have their namespace compared.
  Element word_element() {
    const Element element = element_named(reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader_)));
    if (element == Element::kOther) return element;
    // Comparing the namespace address rather than the prefix lets a document bind any prefix it
    // likes.
    const xmlNode* node = xmlTextReaderCurrentNode(reader_);
    if (node == nullptr || node->ns == nullptr || node->ns->href == nullptr) return Element::kOther;
    const std::string_view uri(reinterpret_cast<const char*>(node->ns->href));
    return uri == kWordNamespace || uri == kStrictWordNamespace ? element : Element::kOther;
  }

  bool in_block() const noexcept { return block_depth_ >= 0; }

  void start(Element element, int depth) {
    if (element == Element::kOther) return;
    // Nothing counts until the body opens; its depth is the base for all later depth tests.
    if (body_depth_ < 0) {
      if (element == Element::kBody) body_depth_ = depth;
      return;
    }
    if (!in_block()) {
      if (depth == body_depth_ + 1 && element == Element::kParagraph) {
        open_block(depth);
      } else if (depth == body_depth_ + 1 && element == Element::kTable) {
        table_depth_ = depth;
      } else if (table_depth_ >= 0 && depth == table_depth_ + 2 && element == Element::kCell) {
        open_block(depth);
        cell_paragraphs_ = 0;
        in_cell_ = true;
      }
      return;
    }
    // Paragraphs after the first in a cell start on a new line. A table nested in a cell opens no
    // blocks of its own, so its paragraphs join the outer cell in the same way.
    if (in_cell_ && element == Element::kParagraph) {
      if (cell_paragraphs_++ > 0) append("\n", 1);
    } else if (element == Element::kText) {
      in_text_ = true;
      text_depth_ = depth;
    } else if (element == Element::kTab) {
      append("\t", 1);
    } else if (element == Element::kBreak) {
      append("\n", 1);
    }
  }

  void end(int depth) {
    if (body_depth_ < 0) return;
    if (depth == body_depth_) {
      // Ends the walk at once, so nothing after the body is read.
      stopped_ = true;
      return;
    }
    if (in_text_ && depth == text_depth_) in_text_ = false;
    // Depth alone identifies the closing element. The block is tested before the table because a
    // table can end only once its cells are closed.
    if (in_block() && depth == block_depth_) {
      close_block();
    } else if (!in_block() && depth == table_depth_) {
      table_depth_ = -1;
    }
  }

  void open_block(int depth) {
    block_depth_ = depth;
    block_.clear();
    block_points_ = 0;
  }

  void close_block() {
    block_depth_ = -1;
    in_cell_ = false;
    in_text_ = false;
    // The block that meets the limit is dropped whole. Empty blocks count towards the limit too.
    if (blocks_ >= MAX_DOCX_BLOCKS || clock_.now() > deadline_) {
      truncated_ = stopped_ = true;
      return;
    }
    ++blocks_;
    if (!joiner_.add(block_, block_points_)) truncated_ = stopped_ = true;
  }

  // The parser's text is UTF-8 already; what is not is mended as a lenient
  // decode would.
  void append_text(const char* value) {
    const std::string_view text(value);
    if (const std::optional<std::size_t> points = valid_utf8_length(text)) {
      append(text, *points);
      return;
    }
    const std::string mended = core::unicode::encode(core::unicode::decode_lenient(text));
    append(mended, valid_utf8_length(mended).value_or(0));
  }

  // A block longer than the document may keep cannot fit anyway.
  void append(std::string_view piece, std::size_t points) {
    // The min keeps the unsigned subtraction from wrapping. A block may hold one code point more
    // than the document limit, so an overlong block reaches the joiner with a count above that
    // limit instead of looking like an exact fit.
    const std::size_t room = MAX_DOCUMENT_CHARS + 1 - std::min(block_points_, MAX_DOCUMENT_CHARS + 1);
    if (points <= room) {
      block_.append(piece);
      block_points_ += points;
      return;
    }
    block_.append(piece.substr(0, utf8_prefix_bytes(piece, room)));
    block_points_ += room;
  }

  xmlTextReaderPtr reader_;
  const core::MonotonicClock& clock_;
  std::chrono::steady_clock::time_point deadline_;
  BoundedJoiner joiner_;
  std::string block_;  // UTF-8
  std::size_t block_points_ = 0;
  // Reader depths start at 0, so -1 stands for "not inside one" in these four fields.
  int body_depth_ = -1;
  int table_depth_ = -1;
  int block_depth_ = -1;
  int text_depth_ = -1;
  bool in_cell_ = false;
  bool in_text_ = false;
  std::size_t cell_paragraphs_ = 0;
  std::size_t blocks_ = 0;
  bool truncated_ = false;
  bool stopped_ = false;
};

}  // namespace

ReadText read_docx(const std::filesystem::path& path, std::string_view bytes, const core::MonotonicClock& clock,
                   const TextObserver& observer) {
  silence_parser_diagnostics();
  auto archive = open_archive(bytes);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) damaged();
  unsigned long long expanded = 0;
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &info) != 0 ||
        !(info.valid & ZIP_STAT_SIZE)) {
      damaged();
    }
    expanded += info.size;
    // Checked after each entry, so the running total stops growing at the first one that passes
    // the limit.
    if (expanded > static_cast<unsigned long long>(MAX_DOCX_EXPANDED_BYTES)) {
      throw DocumentTooLargeError(path, MAX_DOCX_EXPANDED_BYTES, true);
    }
  }
  // The time limit also covers unpacking the main part, but the clock is first looked at during
  // the walk.
  const auto deadline = clock.now() + MAX_FILE_SECONDS;
  // Declared before the reader, so it is destroyed after the reader that parses it.
  const std::string part = read_main_part(archive.get());
  std::unique_ptr<xmlTextReader, ReaderCloser> reader(
      xmlReaderForMemory(part.data(), static_cast<int>(part.size()), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!reader) damaged();
  xmlTextReaderSetStructuredErrorHandler(reader.get(), drop_error, nullptr);
  return BodyWalker(reader.get(), clock, deadline, observer).walk();
}

}  // namespace elvarin::ask::detail
