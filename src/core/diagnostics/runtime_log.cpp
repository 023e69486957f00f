// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/runtime_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "core/diagnostics/event_fields.h"
#include "core/diagnostics/iso_time.h"
#include "core/files.h"
#include "core/json/json.h"

namespace elvarin::core::diagnostics {
namespace {

// Writes admitted events as JSON lines to an append-only file and shifts that file into older
// generations as it grows. emit() builds the whole line before any lock is taken; append() then
// takes mutex_, reopens the file if it is closed, rotates ahead of a line that would reach the
// size limit, and writes. fd_, size_ and unfinished_line_ describe the same open file, so code
// that changes one has to keep the others true. Callers learn of a failure only from open(), which
// returns null.
constexpr std::string_view kUnknownVersion = "unknown";
constexpr int kKeptGenerations = 2;  // ".1" and ".2"

// Creates the last folder with 0700; the ones above keep the default mode.
bool make_log_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // The error is not looked at: if the parents could not be made, mkdir below fails and the
  // function returns false.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // umask may have narrowed it; a failure is ignored
    return true;
  }
  if (errno != EEXIST) return false;
  // stat follows links, so a symbolic link to an existing folder is accepted. A folder that was
  // already there keeps its mode.
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

json::Value to_json(const LogValue& value) {
  return std::visit(
      [](const auto& v) -> json::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(v);
        } else {
          return v;
        }
      },
      value.storage());
}

std::string sanitized_version(std::string version) {
  if (version.find_first_not_of(" \t\r\n") == std::string::npos) return std::string(kUnknownVersion);
  try {
    // A trial run: emit() would lose every record to its catch if the JSON writer threw on the
    // version, so such a version is replaced once, here.
    json::dump(json::Value(version), json::compact_utf8());
  } catch (...) {
    return std::string(kUnknownVersion);
  }
  return version;
}

}  // namespace

// path_ is built from the member options_, since the parameter has been moved from by then; this
// needs options_ to stay declared before path_.
RuntimeLog::RuntimeLog(RuntimeLogOptions options)
    : options_(std::move(options)), path_(options_.folder / kRuntimeLogFileName) {
  options_.app_version = sanitized_version(std::move(options_.app_version));
  if (options_.monotonic == nullptr) options_.monotonic = &system_monotonic_clock();
  if (options_.wall == nullptr) options_.wall = &system_wall_clock();
}

RuntimeLog::~RuntimeLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<RuntimeLog> RuntimeLog::open(RuntimeLogOptions options) noexcept {
  try {
    if (options.folder.empty() || !make_log_folder(options.folder)) return nullptr;
    std::unique_ptr<RuntimeLog> log(new RuntimeLog(std::move(options)));
    if (!log->open_current()) return nullptr;
    return log;
  } catch (...) {
    return nullptr;
  }
}

bool RuntimeLog::open_current() noexcept {
  // O_NOFOLLOW refuses a symbolic link in place of the file, and O_CLOEXEC closes the descriptor
  // when another program is executed.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  bool created = true;
  // O_EXCL tells a file made here from one that already existed, so only a new file has its mode
  // set below.
  int fd = ::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path_.c_str(), kFlags);
  }
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  if (created) ::fchmod(fd, 0600);  // a failure to set the mode is ignored
  fd_ = fd;
  unfinished_line_.reset();
  size_ = static_cast<std::uintmax_t>(info.st_size);
  return true;
}

void RuntimeLog::rotate() noexcept {
  ::close(fd_);
  fd_ = -1;
  if (!rotate_generations(path_, kKeptGenerations)) return;  // retried by the next line
  open_current();
}

void RuntimeLog::emit(std::string_view event, std::span<const LogField> fields) noexcept {
  try {
    const EventSpec* spec = find_event(event);
    if (spec == nullptr || !admit(*spec, fields)) return;
    json::Value record = json::Value::object();
    record["schema"] = kSchemaVersion;
    record["ts"] = format_iso_utc(options_.wall->now());
    record["monotonic_ms"] =
        std::chrono::floor<std::chrono::milliseconds>(options_.monotonic->now().time_since_epoch()).count();
    record["app_version"] = options_.app_version;
    record["event"] = std::string(spec->name);
    // The loop follows the spec's fields, so a field the caller did not give is left out of the
    // line.
    for (const EventField& field : spec->fields) {
      for (const LogField& given : fields) {
        if (given.name == field.name) record[std::string(field.name)] = to_json(given.value);
      }
    }
    std::string line = json::dump(record, json::compact_utf8());
    line += '\n';
    append(line);
  } catch (...) {
    // The file is never the reason an operation fails.
  }
}

void RuntimeLog::append(const std::string& line) noexcept {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 && !open_current()) return;  // a failed rotation is retried here
  // With the default limit of 524288, a 300-byte line is appended at size 523987 but causes a
  // rotation at 523988, where the sum reaches the limit.
  if (size_ + line.size() >= options_.rotate_at_bytes) {
    rotate();
    if (fd_ < 0) return;
  }
  // Removes what an earlier failed write left behind. If this cut fails too, the new line gets a
  // leading newline below.
  if (unfinished_line_ && ::ftruncate(fd_, *unfinished_line_) == 0) {
    size_ = static_cast<std::uintmax_t>(*unfinished_line_);
    unfinished_line_.reset();
  }
  // O_APPEND writes land at the end of the file.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  const off_t line_start = end >= 0 ? end : static_cast<off_t>(size_);
  const std::string separated = unfinished_line_ ? "\n" + line : std::string();
  const std::string_view bytes = unfinished_line_ ? std::string_view(separated) : std::string_view(line);

  const std::size_t written = write_fully(fd_, bytes, options_.write_call);
  if (written == bytes.size()) {
    size_ = static_cast<std::uintmax_t>(line_start) + written;
    unfinished_line_.reset();
    return;
  }
  // A short write (a full disk) leaves part of a line, and the next record
  // would be glued to it: cut the file back to where this line began.
  if (written == 0 || ::ftruncate(fd_, line_start) == 0) {
    // unfinished_line_ stays as it was, because an older fragment may still lie before line_start.
    size_ = static_cast<std::uintmax_t>(line_start);
    return;
  }
  size_ = static_cast<std::uintmax_t>(line_start) + written;
  // The earliest start is kept, so one later cut removes all fragments: if one began at 1000 and a
  // second at 1040, the cut goes back to 1000.
  if (!unfinished_line_) unfinished_line_ = line_start;
}

}  // namespace elvarin::core::diagnostics
