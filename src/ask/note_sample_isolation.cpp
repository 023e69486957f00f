// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_sample_isolation.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "ask/note_sample_frames.h"
#include "ask/note_sample_readers.h"
#include "ask/note_sample_server.h"
#include "core/child_process.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

constexpr std::string_view kReaderMissing = "Elvarin's document reader is not installed.";
constexpr std::string_view kNotRead = "The selected document could not be read.";
// How often the wait looks at the cancel and the clock while nothing arrives.
constexpr int kPollMilliseconds = 50;
// How long a reader that was killed or told everything has to be reaped.
constexpr auto kReapWait = std::chrono::seconds(2);

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The refusal of a file whose reader gave nothing usable.
std::string parse_refusal(std::string_view extension) {
  if (extension == ".pdf") return "The PDF document could not be parsed.";
  if (extension == ".docx") return "The DOCX document could not be parsed.";
  if (extension == ".msg") return "The MSG message could not be parsed.";
  return std::string(kNotRead);
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The reader's text: valid UTF-8 of at most MAX_DOCUMENT_CHARS code points.
std::u32string bounded_text(std::string_view utf8) {
  std::u32string text = core::unicode::decode_lenient(utf8);
  if (text.size() > MAX_DOCUMENT_CHARS) text.resize(MAX_DOCUMENT_CHARS);
  return text;
}

ExtractedDocument document_of(const std::filesystem::path& path, std::string text, bool truncated) {
  ExtractedDocument document;
  document.path = path;
  document.name = path.filename().string();
  document.text = std::move(text);
  document.format = note_file_extension(path).substr(1);
  document.truncated = truncated;
  return document;
}

bool within_bounds(std::string_view utf8) noexcept {
  const std::optional<std::size_t> length = detail::valid_utf8_length(utf8);
  return length && *length <= MAX_DOCUMENT_CHARS;
}

// The reader's finished text as bounded_text would give it, kept as it
// came when it is already within bounds (as a well-behaved reader's is),
// which saves a decode and an encode of the whole text.
std::string bounded_utf8(std::string_view utf8) {
  if (within_bounds(utf8)) return std::string(utf8);
  return core::unicode::encode(bounded_text(utf8));
}

// The same for text that lies in `pieces`, which is taken for it.
std::string bounded_utf8_of_pieces(std::string& pieces, std::string_view text) {
  if (!within_bounds(text)) return core::unicode::encode(bounded_text(text));
  const auto offset = static_cast<std::size_t>(text.data() - pieces.data());
  pieces.resize(offset + text.size());
  pieces.erase(0, offset);
  return std::move(pieces);
}

// The reader is ended and gone before the caller goes on, so nothing of
// it outlives the file it was given.
template <class Reader>
void end_reader(Reader& child) noexcept {
  child.kill();
  child.close_output();
  child.wait_exit(kReapWait);
}

// A served reader that said its last word is killed in case it lingers,
// and not waited for: once killed it runs none of its code again, the
// server reaps it, and the teardown of its address space (about half a
// millisecond after a long document) need not hold up the caller.
void end_finished(ServedReader& reader) noexcept {
  reader.kill();
  reader.close_output();
}

// One we started ourselves is ours to reap.
void end_finished(core::ChildProcess& child) noexcept { end_reader(child); }

// Reads the frames of a started reader until its last word, the limit, a
// cancel or its end.
template <class Reader>
ExtractedDocument read_from(Reader& child, const std::filesystem::path& path, const std::atomic<bool>& cancel,
                            const IsolatedExtractOptions& options) {
  const std::string extension = note_file_extension(path);
  const core::MonotonicClock& clock = *options.clock;
  const auto deadline = clock.now() + options.limit;
  SampleFrameReader frames;
  std::string pieces;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    if (cancel.load()) {
      end_reader(child);
      throw SampleExtractionCancelled();
    }
    if (clock.now() >= deadline) break;
    pollfd wait{child.output_fd(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, kPollMilliseconds);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t got = ::read(child.output_fd(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the reader ended (or broke) without its last word
    frames.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    bool stop = false;
    while (std::optional<SampleFrame> frame = frames.next()) {
      if (frame->kind == SampleFrameKind::kPiece) {
        if (pieces.size() + frame->payload.size() > kMaxSampleFrameBytes) {
          stop = true;
          break;
        }
        pieces += frame->payload;
        if (options.on_received) options.on_received(pieces.size());
        continue;
      }
      end_finished(child);
      if (frame->kind == SampleFrameKind::kRefused) {
        throw UnsupportedDocumentError(trusted_refusal_reason(frame->payload, path));
      }
      const std::optional<FinishedText> finished = finished_text(*frame, pieces);
      if (!finished) throw UnsupportedDocumentError(parse_refusal(extension));
      std::string text = frame->kind == SampleFrameKind::kJoined ? bounded_utf8_of_pieces(pieces, finished->text)
                                                                 : bounded_utf8(finished->text);
      return document_of(path, std::move(text), finished->truncated);
    }
    if (stop || frames.broken()) break;
  }
  // Out of time, crashed or broken: what came so far is all there is.
  end_reader(child);
  const std::u32string text = bounded_text(pieces);
  // The readers strip what they joined; the pieces are stripped here.
  const std::u32string_view kept = core::unicode::trim(std::u32string_view(text));
  if (kept.empty()) throw UnsupportedDocumentError(parse_refusal(extension));
  return document_of(path, core::unicode::encode(kept), true);
}

}  // namespace

std::optional<std::filesystem::path> note_sample_helper() {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    candidates.push_back(self.parent_path() / kNoteSampleHelperName);
    candidates.push_back(self.parent_path() / ".." / "libexec" / "elvarin" / kNoteSampleHelperName);
  }
#ifdef ELVARIN_NOTE_SAMPLE_BUILD_HELPER
  // A development build's tests and runs use the one the build made.
  candidates.emplace_back(ELVARIN_NOTE_SAMPLE_BUILD_HELPER);
#endif
  for (const std::filesystem::path& candidate : candidates) {
    if (executable_file(candidate)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::string trusted_refusal_reason(std::string_view said, const std::filesystem::path& path) {
  const std::string extension = note_file_extension(path);
  const std::string reason(said);
  const std::array<std::string_view, 8> fixed = {
      kNotRead,
      "The PDF is encrypted and cannot be read.",
      "The PDF has no selectable text; scanned PDFs require OCR.",
      "The PDF document could not be parsed.",
      "The DOCX document could not be parsed.",
      "The MSG message contains only an unsupported RTF body.",
      "The MSG message has no usable body.",
      "The MSG message could not be parsed.",
  };
  if (std::find(fixed.begin(), fixed.end(), said) != fixed.end()) return reason;
  if (reason == DocumentTooLargeError(path, MAX_FILE_BYTES).reason() ||
      reason == DocumentTooLargeError(path, MAX_DOCX_EXPANDED_BYTES, true).reason()) {
    return reason;
  }
  const std::string format_name = extension == ".htm" || extension == ".html" ? "HTML" : extension;
  if (reason == "The " + format_name + " document could not be decoded as UTF-8 or cp1252.") return reason;
  for (const std::string_view codec : {"cp1252", "utf-8", "utf-16-le"}) {
    if (reason == "The MSG message could not be decoded using " + std::string(codec) + ".") return reason;
  }
  constexpr std::string_view kEncoding = "The MSG message declares unsupported encoding ";
  if (said.starts_with(kEncoding) && said.ends_with(".") &&
      all_digits(said.substr(kEncoding.size(), said.size() - kEncoding.size() - 1))) {
    return reason;
  }
  return parse_refusal(extension);
}

ExtractedDocument extract_isolated(const std::filesystem::path& path, const std::atomic<bool>& cancel,
                                   const IsolatedExtractOptions& options) {
  if (cancel.load()) throw SampleExtractionCancelled();
  long long size = 0;
  Descriptor file(open_note_file(path, size));
  const std::string extension = note_file_extension(path);
  if (!options.helper) throw UnsupportedDocumentError(std::string(kReaderMissing));

  if (options.start == ReaderStart::served) {
    NoteSampleServer& server = options.server != nullptr ? *options.server : note_sample_server(*options.helper);
    if (const std::unique_ptr<ServedReader> served = server.start_reader(file.get(), path.filename().string())) {
      file.reset();
      return read_from(*served, path, cancel, options);
    }
  }
  core::ChildStreams streams;
  streams.input = core::ChildStream::descriptor;
  streams.input_descriptor = file.get();
  streams.output = core::ChildStream::pipe;
  const std::unique_ptr<core::ChildProcess> child = core::ChildProcess::spawn(
      {options.helper->string(), "--name", path.filename().string()}, streams, note_reader_environment());
  file.reset();
  if (!child) throw UnsupportedDocumentError(parse_refusal(extension));
  return read_from(*child, path, cancel, options);
}

}  // namespace elvarin::ask
