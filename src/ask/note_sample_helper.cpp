// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The note-sample reader process: one untrusted file in, its text out,
// under limits it sets on itself before reading a byte.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include "ask/note_sample_frames.h"
#include "ask/note_sample_isolation.h"
#include "core/unicode.h"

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

}  // namespace

int run_note_sample_helper(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--name") return kUsage;
  if (!confine()) return kUnlimited;
  const std::filesystem::path name = std::filesystem::path(argv[2]).filename();
  try {
    struct stat info {};
    const long long size = ::fstat(STDIN_FILENO, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
    const std::string bytes = read_note_bytes(STDIN_FILENO, name, size);
    ::close(STDIN_FILENO);
    bool writing = true;
    ExtractOptions options;
    options.on_text = [&writing](std::u32string_view piece) {
      if (writing) writing = write_all(encode_sample_frame(SampleFrameKind::kPiece, core::unicode::encode(piece)));
    };
    const ExtractedDocument document = extract_bytes(name, bytes, options);
    std::string payload(1, document.truncated ? '\1' : '\0');
    payload += document.text;
    return write_all(encode_sample_frame(SampleFrameKind::kDone, payload)) ? 0 : kBroken;
  } catch (const UnsupportedDocumentError& refusal) {
    return write_all(encode_sample_frame(SampleFrameKind::kRefused, refusal.reason())) ? 0 : kBroken;
  } catch (...) {
    return kBroken;
  }
}

}  // namespace elvarin::ask
