// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/logs/rotating_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/files.h"

namespace elvarin::app {
namespace {

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int open_for_append(const std::filesystem::path& file) noexcept {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool ensure_folder(const std::filesystem::path& file) noexcept {
  try {
    core::ensure_private_directory(file.parent_path());
    return true;
  } catch (...) {
    return false;
  }
}

std::filesystem::path generation(const std::filesystem::path& file, int index) {
  return std::filesystem::path(file.string() + "." + std::to_string(index));
}

}  // namespace

std::unique_ptr<RotatingTextFile> RotatingTextFile::open(std::filesystem::path file, std::uintmax_t rotate_at_bytes,
                                                         int kept_generations) noexcept {
  try {
    if (!ensure_folder(file)) return nullptr;
    std::unique_ptr<RotatingTextFile> log(new RotatingTextFile(std::move(file), rotate_at_bytes, kept_generations));
    if (!log->open_current()) return nullptr;
    return log;
  } catch (...) {
    return nullptr;
  }
}

RotatingTextFile::RotatingTextFile(std::filesystem::path file, std::uintmax_t rotate_at_bytes, int kept_generations)
    : path_(std::move(file)), rotate_at_bytes_(rotate_at_bytes), kept_generations_(kept_generations) {}

RotatingTextFile::~RotatingTextFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RotatingTextFile::open_current() noexcept {
  fd_ = open_for_append(path_);
  if (fd_ < 0) return false;
  struct stat info {};
  size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
  return true;
}

void RotatingTextFile::rotate() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  try {
    std::error_code ignored;
    if (kept_generations_ <= 0) {
      std::filesystem::remove(path_, ignored);
    } else {
      std::filesystem::remove(generation(path_, kept_generations_), ignored);
      for (int index = kept_generations_ - 1; index >= 1; --index) {
        std::filesystem::rename(generation(path_, index), generation(path_, index + 1), ignored);
      }
      std::filesystem::rename(path_, generation(path_, 1), ignored);
    }
  } catch (...) {
    // Path building can only fail on allocation; the current file then just keeps growing.
  }
  if (!open_current()) size_ = 0;
}

void RotatingTextFile::append(std::string_view line) noexcept {
  std::lock_guard lock(mutex_);
  if (rotate_at_bytes_ > 0 && size_ > 0 && size_ + line.size() >= rotate_at_bytes_) rotate();
  if (fd_ < 0) return;
  if (write_all(fd_, line)) size_ += line.size();
}

bool append_line_to_file(const std::filesystem::path& file, std::string_view line) noexcept {
  if (!ensure_folder(file)) return false;
  const int fd = open_for_append(file);
  if (fd < 0) return false;
  const bool written = write_all(fd, line);
  ::close(fd);
  return written;
}

}  // namespace elvarin::app
