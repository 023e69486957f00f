// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace elvarin::app {

// An append-only text file of whole lines in a private folder, rotated by
// size: before a line that would bring the current file to `rotate_at_bytes`
// (0: never), ".1" moves to ".2" and so on up to `kept_generations`, and the
// current file becomes ".1". Files are created 0600, the folder 0700.
//
// Thread: any thread; lines are appended under one mutex and never
// interleave. Nothing here throws: a file that cannot be opened or written
// loses the line.
class RotatingTextFile {
 public:
  // Creates the folder and opens the file; null when either fails.
  static std::unique_ptr<RotatingTextFile> open(std::filesystem::path file, std::uintmax_t rotate_at_bytes,
                                                int kept_generations) noexcept;
  ~RotatingTextFile();
  RotatingTextFile(const RotatingTextFile&) = delete;
  RotatingTextFile& operator=(const RotatingTextFile&) = delete;

  // Appends `line` exactly as given (the caller ends it with a line feed).
  void append(std::string_view line) noexcept;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  RotatingTextFile(std::filesystem::path file, std::uintmax_t rotate_at_bytes, int kept_generations);
  bool open_current() noexcept;  // requires mutex_ or sole ownership
  void rotate() noexcept;        // requires mutex_

  std::filesystem::path path_;
  std::uintmax_t rotate_at_bytes_;
  int kept_generations_;
  std::mutex mutex_;
  int fd_ = -1;              // guarded by mutex_
  std::uintmax_t size_ = 0;  // guarded by mutex_
};

// Appends one line to a file that is never rotated, creating the private
// folder and the file (0600) when missing. False on any failure; never
// throws.
bool append_line_to_file(const std::filesystem::path& file, std::string_view line) noexcept;

}  // namespace elvarin::app
