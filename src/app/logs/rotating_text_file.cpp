// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/logs/rotating_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/files.h"

namespace elvarin::app {
namespace {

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
  (void)core::rotate_generations(path_, kept_generations_);
  if (!open_current()) size_ = 0;
}

void RotatingTextFile::append(std::string_view line) noexcept {
  std::lock_guard lock(mutex_);
  if (rotate_at_bytes_ > 0 && size_ > 0 && size_ + line.size() >= rotate_at_bytes_) rotate();
  if (fd_ < 0) return;
  if (core::write_fully(fd_, line) == line.size()) size_ += line.size();
}

bool append_line_to_file(const std::filesystem::path& file, std::string_view line) noexcept {
  if (!ensure_folder(file)) return false;
  const int fd = open_for_append(file);
  if (fd < 0) return false;
  const bool written = core::write_fully(fd, line) == line.size();
  ::close(fd);
  return written;
}

}  // namespace elvarin::app
