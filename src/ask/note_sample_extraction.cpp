// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_sample_extraction.h"

#include <fcntl.h>
#include <glib.h>
#include <libxml/xmlerror.h>
#include <poppler/cpp/poppler-global.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "ask/note_sample_readers.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

// Turns a note file, or bytes already read from one, into bounded UTF-8 text. A path is opened and
// checked through one descriptor, read up to a byte ceiling, then handed to the same byte-level
// entry that callers with their own bytes use. There the lower-case extension picks the reader,
// and the result is packed with the file's name and format. Refusals travel as
// UnsupportedDocumentError or its too-large subclass. Parser messages are silenced separately,
// once per process and once per thread.
constexpr std::string_view kNotOpened = "The selected document could not be opened.";
constexpr std::string_view kNotRegular = "The selected path is not a regular file.";
constexpr std::string_view kNotRead = "The selected document could not be read.";

// Sole owner of a descriptor, so a throw between open and return still closes it. Copying is
// deleted because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }
  // Leaves -1 behind, which the destructor skips; the caller must close the returned descriptor.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The lower-case extension with its point; empty when there is none.
std::string extension_of(const std::filesystem::path& path) {
  const std::string extension = path.filename().extension().string();
  // A name such as "notes." yields just the point, which counts as no extension, as does a bare
  // ".txt", whose leading point belongs to the name.
  if (extension.size() <= 1) return {};
  return core::unicode::encode(core::unicode::to_lower(core::unicode::decode_lenient(extension)));
}

std::string file_name_of(const std::filesystem::path& path) { return path.filename().string(); }

// At most MAX_FILE_BYTES + 1 bytes, so a file that grew is seen to; the
// buffer starts at the size the file reported.
std::string read_bounded(int fd, const std::filesystem::path& path, long long reported_size) {
  constexpr std::size_t kCeiling = static_cast<std::size_t>(MAX_FILE_BYTES) + 1;
  constexpr std::size_t kStep = 1 << 16;
  // The extra byte lets a file of unchanged size reach its end without growing the buffer: a
  // reported 10 gives 11 bytes, the first read may fill 10 and the next returns 0. A negative size
  // counts as 0.
  std::string bytes(std::min(static_cast<std::size_t>(std::max(reported_size, 0LL)) + 1, kCeiling), '\0');
  std::size_t filled = 0;
  while (filled < kCeiling) {
    // Growing before the read keeps the requested count above zero; a zero-length read would
    // return 0 and pass for the end of the file.
    if (filled == bytes.size()) bytes.resize(std::min(bytes.size() + kStep, kCeiling));
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw UnsupportedDocumentError(std::string(kNotRead));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Only a file that filled the ceiling gets here with one byte too many; exactly 26,214,400 bytes
  // is accepted.
  if (filled > static_cast<std::size_t>(MAX_FILE_BYTES)) throw DocumentTooLargeError(path, MAX_FILE_BYTES);
  bytes.resize(filled);
  return bytes;
}

void refuse_unsupported(std::string_view extension) {
  if (std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), extension) != SUPPORTED_EXTENSIONS.end()) {
    return;
  }
  if (extension == ".doc") throw UnsupportedDocumentError("Legacy DOC files are not supported.");
  if (extension.empty()) throw UnsupportedDocumentError("Files without an extension are not supported.");
  throw UnsupportedDocumentError("Files with the " + std::string(extension) + " extension are not supported.");
}

// A parser's own failure becomes the fixed reason of its format.
template <typename Read>
detail::ReadText guarded(std::string_view failure_reason, Read&& read) {
  try {
    return read();
  } catch (const UnsupportedDocumentError&) {
    // Refusals raised by a reader, size refusals included, keep their own reason; other standard
    // exceptions lose their text to the fixed one below.
    throw;
  } catch (const std::exception&) {
    throw UnsupportedDocumentError(std::string(failure_reason));
  }
}

detail::ReadText read_by_extension(const std::filesystem::path& path, std::string_view extension,
                                   std::string_view bytes, const ExtractOptions& options) {
  if (extension == ".md" || extension == ".txt") {
    std::u32string text = detail::decode_text_file(bytes, extension);
    detail::ReadText result;
    // Taken before the cut, since afterwards the size can no longer exceed the limit. Sizes here
    // count code points: 200,000 is whole, 200,001 is truncated.
    result.truncated = text.size() > MAX_DOCUMENT_CHARS;
    if (result.truncated) text.resize(MAX_DOCUMENT_CHARS);
    result.text = core::unicode::encode(text);
    return result;
  }
  if (extension == ".htm" || extension == ".html") {
    const detail::HtmlText html = detail::html_to_text(detail::decode_text_file(bytes, "HTML"), MAX_DOCUMENT_CHARS);
    return {core::unicode::encode(html.text), html.truncated};
  }
  if (extension == ".pdf") {
    return guarded("The PDF document could not be parsed.",
                   [&] { return detail::read_pdf(bytes, *options.clock, options.on_text); });
  }
  if (extension == ".docx") {
    return guarded("The DOCX document could not be parsed.",
                   [&] { return detail::read_docx(path, bytes, *options.clock, options.on_text); });
  }
  // Reached only for ".msg", because extract_bytes has already refused what SUPPORTED_EXTENSIONS
  // lacks. An extension added to that list needs its own branch above, or it lands in this reader.
  return guarded("The MSG message could not be parsed.", [&] { return detail::read_msg(bytes); });
}

void drop_glib_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
// An empty function rather than null: libxml2 takes a null generic handler as a request for its
// default, which prints to stderr.
void drop_xml_message(void*, const char*, ...) {}
void drop_xml_error(void*, xmlErrorPtr) {}
void drop_poppler_message(const std::string&, void*) {}

}  // namespace

// The message and file_name_ carry only the last path component, not the directories; `expanded`
// changes the wording, as in "a.docx exceeds the expanded DOCX size limit of".
DocumentTooLargeError::DocumentTooLargeError(const std::filesystem::path& path, long long limit_bytes, bool expanded)
    : UnsupportedDocumentError(file_name_of(path) + " exceeds the " + (expanded ? "expanded DOCX" : "file") +
                               " size limit of " + std::to_string(limit_bytes) + " bytes."),
      file_name_(file_name_of(path)),
      limit_bytes_(limit_bytes),
      expanded_(expanded) {}

std::string note_file_extension(const std::filesystem::path& path) { return extension_of(path); }

int open_note_file(const std::filesystem::path& path, long long& size) {
  // Not following a link, and not waiting on a pipe someone put there.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    // With O_NOFOLLOW a link as the last component fails with ELOOP, so it is reported as not
    // regular rather than as unopenable.
    throw UnsupportedDocumentError(std::string(errno == ELOOP ? kNotRegular : kNotOpened));
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the checks hold for the very file that will be read
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) throw UnsupportedDocumentError(std::string(kNotOpened));
  if (!S_ISREG(info.st_mode)) throw UnsupportedDocumentError(std::string(kNotRegular));
  if (info.st_size > MAX_FILE_BYTES) throw DocumentTooLargeError(path, MAX_FILE_BYTES);
  refuse_unsupported(extension_of(path));
  size = static_cast<long long>(info.st_size);
  return fd.release();
}

std::string read_note_bytes(int fd, const std::filesystem::path& path, long long reported_size) {
  return read_bounded(fd, path, reported_size);
}

ExtractedDocument extract_text(const std::filesystem::path& path, const ExtractOptions& options) {
  long long size = 0;
  FileDescriptor fd(open_note_file(path, size));
  // `size` is set by the open on the line before, so the two cannot be swapped; it only sizes the
  // buffer, and the bound is enforced again on what is read.
  const std::string bytes = read_bounded(fd.get(), path, size);
  return extract_bytes(path, bytes, options);
}

ExtractedDocument extract_bytes(const std::filesystem::path& path, std::string_view bytes,
                                const ExtractOptions& options) {
  if (bytes.size() > static_cast<std::size_t>(MAX_FILE_BYTES)) throw DocumentTooLargeError(path, MAX_FILE_BYTES);
  const std::string extension = extension_of(path);
  refuse_unsupported(extension);
  detail::ReadText read = read_by_extension(path, extension, bytes, options);
  ExtractedDocument document;
  document.path = path;
  document.name = file_name_of(path);
  document.text = std::move(read.text);
  // The extension is never empty here, as refuse_unsupported threw for that, so dropping the point
  // turns ".pdf" into "pdf".
  document.format = extension.substr(1);
  document.truncated = read.truncated;
  return document;
}

namespace detail {

void silence_parser_diagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function(drop_poppler_message, nullptr);
    // libgsf logs under a domain of its own for each container kind.
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:zip", "libgsf:open_pkg", "libgsf:tar"}) {
      // GLib passes a message to a handler only if the handler's mask covers its flags, so the
      // fatal and recursion bits are needed beside the level mask.
      g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                        drop_glib_message, nullptr);
    }
    // Defaults for threads yet to start; each thread's own copy below.
    xmlThrDefSetGenericErrorFunc(nullptr, drop_xml_message);
    xmlThrDefSetStructuredErrorFunc(nullptr, drop_xml_error);
  });
  // libxml2 keeps its handlers per thread, and the defaults above do not change threads already
  // running, the calling one included. Each thread therefore sets its own on its first call.
  thread_local bool this_thread = false;
  if (!this_thread) {
    xmlSetGenericErrorFunc(nullptr, drop_xml_message);
    xmlSetStructuredErrorFunc(nullptr, drop_xml_error);
    this_thread = true;
  }
}

}  // namespace detail
}  // namespace elvarin::ask
