// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The note-sample reader process: one untrusted file in, its text out,
// under limits it sets on itself before reading a byte.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "ask/note_sample_frames.h"
#include "ask/note_sample_isolation.h"
#include "ask/note_sample_readers.h"
#include "core/thread_role.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ELVARIN_HELPER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ELVARIN_HELPER_SANITIZED 1
#endif
#endif

namespace elvarin::ask {
namespace {

constexpr int kUsage = 2;
constexpr int kUnlimited = 3;
constexpr int kBroken = 4;

// Lowers one limit (never above the hard limit already set); false when
// the system refuses.
bool lower_limit(int resource, rlim_t value) {
  rlimit current{};
  if (::getrlimit(resource, &current) != 0) return false;
  const rlim_t wanted = current.rlim_max == RLIM_INFINITY ? value : std::min(value, current.rlim_max);
  const rlimit next{wanted, wanted};
  return ::setrlimit(resource, &next) == 0;
}

bool confine() {
  // Gone with the parent; never a core file, a debugger or a new privilege.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() == 1) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_DUMPABLE, 0) != 0) return false;
  bool limited = lower_limit(RLIMIT_CORE, 0) && lower_limit(RLIMIT_FSIZE, 0) && lower_limit(RLIMIT_NOFILE, 32) &&
                 lower_limit(RLIMIT_CPU, static_cast<rlim_t>(kHelperCpuSeconds.count()));
#ifndef ELVARIN_HELPER_SANITIZED
  limited = limited && lower_limit(RLIMIT_AS, static_cast<rlim_t>(kHelperAddressSpaceBytes));
#endif
  return limited;
}

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Sends the pieces from a thread of its own, started at the first piece
// (by a reader forked ahead of its file, while it waited for it): the
// parser hands it a batch at a time, and what waited a moment goes out
// anyway, so a document of many short paragraphs costs a few writes (and
// the parent a few wake-ups) instead of one each, and text read before a
// parser stalls still reaches the parent. Otherwise a file read whole
// without pieces starts no thread.
class PieceSender {
 public:
  PieceSender() = default;
  ~PieceSender() { finish(); }
  PieceSender(const PieceSender&) = delete;
  PieceSender& operator=(const PieceSender&) = delete;

  // One piece of text, framed.
  void add(std::string_view piece) {
    if (!started_) start();
    if (!thread_.joinable()) {
      if (writing_) writing_ = write_all(encode_sample_frame(SampleFrameKind::kPiece, piece));
      return;
    }
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      const bool short_before = pending_.size() < kBatchBytes;
      append_sample_frame(pending_, SampleFrameKind::kPiece, piece);
      wake = !reading_ || (short_before && pending_.size() >= kBatchBytes);
      reading_ = true;
    }
    if (wake) ready_.notify_one();
  }

  // Every piece written (or the parent gone); false when a write failed.
  bool finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        finished_ = true;
      }
      ready_.notify_one();
      thread_.join();
    }
    return writing_;
  }

  // The thread, now rather than at the first piece; once.
  void start() {
    if (started_) return;
    started_ = true;
    pending_.reserve(2 * kBatchBytes);
    try {
      thread_ = std::thread([this] {
        core::ThreadRole::set_current("elvarin-note-pieces");
        run();
      });
    } catch (const std::system_error&) {
      // No thread to spare: each piece is written as it comes.
    }
  }

 private:
  static constexpr std::size_t kBatchBytes = 16 << 10;
  static constexpr auto kFlushEvery = std::chrono::milliseconds(2);

  void run() {
    std::string out;
    out.reserve(2 * kBatchBytes);
    {
      // Nothing to time before the first piece: a spare may wait for its
      // file a long while.
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return finished_ || reading_; });
    }
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, kFlushEvery, [this] { return finished_ || pending_.size() >= kBatchBytes; });
        if (pending_.empty()) {
          if (finished_) return;
          continue;
        }
        out.swap(pending_);
        pending_.clear();
      }
      if (writing_) writing_ = write_all(out);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::string pending_;
  bool finished_ = false;
  bool reading_ = false;  // a piece came
  bool started_ = false;
  // Written by the sending thread only while it runs, read after it was
  // joined.
  bool writing_ = true;
  std::thread thread_;
};

// The process's one sender: a process reads one file.
PieceSender& piece_sender() {
  static PieceSender sender;
  return sender;
}

// The text as the pieces already carry it, stripped, is named where it
// lies in them rather than sent a second time; any other text is sent
// whole. The text begins with the pieces' first character that is not
// white space, so the search stops there.
std::string last_word(const ExtractedDocument& document, std::string_view sent) {
  const std::size_t at = document.text.empty() ? std::string_view::npos : sent.find(document.text);
  if (at != std::string_view::npos && sent.size() <= std::numeric_limits<std::uint32_t>::max()) {
    return encode_joined_frame(document.truncated, static_cast<std::uint32_t>(at),
                               static_cast<std::uint32_t>(document.text.size()));
  }
  std::string payload(1, document.truncated ? '\1' : '\0');
  payload += document.text;
  return encode_sample_frame(SampleFrameKind::kDone, payload);
}

}  // namespace

void start_note_sample_sender() { piece_sender().start(); }

void prepare_note_sample_reads() {
  detail::silence_parser_diagnostics();
  // The zone a Word file's entry times are read in.
  ::tzset();
}

int run_note_sample_helper(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--name") return kUsage;
  if (!confine()) return kUnlimited;
  const std::filesystem::path name = std::filesystem::path(argv[2]).filename();
  try {
    struct stat info {};
    const long long size = ::fstat(STDIN_FILENO, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
    const std::string bytes = read_note_bytes(STDIN_FILENO, name, size);
    ::close(STDIN_FILENO);
    PieceSender& pieces = piece_sender();
    // Every piece's text as it went out, which the last word can point into.
    std::string sent;
    sent.reserve(4 * MAX_DOCUMENT_CHARS);
    ExtractOptions options;
    options.on_text = [&pieces, &sent](std::string_view piece) {
      sent.append(piece);
      pieces.add(piece);
    };
    try {
      const ExtractedDocument document = extract_bytes(name, bytes, options);
      // The last word follows every piece.
      return pieces.finish() && write_all(last_word(document, sent)) ? 0 : kBroken;
    } catch (const UnsupportedDocumentError&) {
      (void)pieces.finish();
      throw;
    }
  } catch (const UnsupportedDocumentError& refusal) {
    return write_all(encode_sample_frame(SampleFrameKind::kRefused, refusal.reason())) ? 0 : kBroken;
  } catch (...) {
    // What was read before the fault still goes out.
    (void)piece_sender().finish();
    return kBroken;
  }
}

}  // namespace elvarin::ask
