// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics/runtime_logging.h"
#include "core/json/json.h"
#include "support/temp_dir.h"

namespace elvarin::storage {

inline void write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A data folder with the runtime log switched on in a folder beside it, so
// a test can read the records a save wrote.
class CacheFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::diagnostics::reset_runtime_logging_for_tests();
    core::diagnostics::RuntimeLogOptions options;
    options.folder = temp_.path() / "log";
    options.app_version = "test";
    ASSERT_TRUE(core::diagnostics::configure_runtime_logging(options));
  }
  void TearDown() override { core::diagnostics::reset_runtime_logging_for_tests(); }

  std::filesystem::path data() const { return temp_.path() / "data"; }

  static void write_file(const std::filesystem::path& file, std::string_view bytes) { write_whole_file(file, bytes); }
  static std::string read_file(const std::filesystem::path& file) { return read_whole_file(file); }
  // The names in the folder beside `file` that start with its name and
  // ".corrupt-".
  static std::vector<std::string> moved_aside(const std::filesystem::path& file) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(file.parent_path())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(file.filename().string() + ".corrupt-")) names.push_back(name);
    }
    return names;
  }
  // Every file in the folder, for "nothing else was left behind".
  static std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The "fd.lifecycle" records of `owner`, in order.
  std::vector<core::json::Value> descriptor_records(std::string_view owner) const {
    std::vector<core::json::Value> records;
    std::ifstream in(temp_.path() / "log" / core::diagnostics::kRuntimeLogFileName);
    for (std::string line; std::getline(in, line);) {
      core::json::Value record = core::json::Value::parse(line);
      if (record.value("event", "") == "fd.lifecycle" && record.value("owner", "") == owner) {
        records.push_back(std::move(record));
      }
    }
    return records;
  }

  test_support::TempDir temp_;
};

// A failing write(2), for a full disk.
inline ssize_t disk_full(int, const char*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

// Builds a ZIP archive with libzip, entry by entry.
class ZipBuilder {
 public:
  explicit ZipBuilder(std::filesystem::path file) : file_(std::move(file)) {
    int error = 0;
    archive_ = zip_open(file_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) ADD_FAILURE() << "zip_open failed: " << error;
  }
  ~ZipBuilder() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  ZipBuilder& folder(const std::string& name) {
    if (zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) ADD_FAILURE() << zip_strerror(archive_);
    return *this;
  }
  ZipBuilder& file(const std::string& name, std::string content, const char* password = nullptr) {
    contents_.push_back(std::make_unique<std::string>(std::move(content)));
    zip_source_t* source = zip_source_buffer(archive_, contents_.back()->data(), contents_.back()->size(), 0);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      ADD_FAILURE() << zip_strerror(archive_);
      return *this;
    }
    if (password != nullptr &&
        zip_file_set_encryption(archive_, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, password) != 0) {
      ADD_FAILURE() << zip_strerror(archive_);
    }
    return *this;
  }
  // Writes the archive; the builder is spent.
  std::filesystem::path close() {
    if (zip_close(archive_) != 0) ADD_FAILURE() << zip_strerror(archive_);
    archive_ = nullptr;
    return file_;
  }

 private:
  std::filesystem::path file_;
  zip_t* archive_ = nullptr;
  std::vector<std::unique_ptr<std::string>> contents_;
};

// Rewrites the uncompressed size every local and central header declares
// for the entry named `name`, leaving the data as it was.
inline void claim_entry_size(const std::filesystem::path& archive, std::string_view name, std::uint32_t size) {
  std::string bytes = read_whole_file(archive);
  const auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  const auto get16 = [&bytes](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  int patched = 0;
  for (std::size_t at = 0; at + 46 < bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, name.size(), name) == 0 &&
        get16(at + 26) == name.size()) {
      put32(at + 22, size);
      ++patched;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 && bytes.compare(at + 46, name.size(), name) == 0 &&
               get16(at + 28) == name.size()) {
      put32(at + 24, size);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2) << "one local and one central header";
  write_whole_file(archive, bytes);
}

}  // namespace elvarin::storage
