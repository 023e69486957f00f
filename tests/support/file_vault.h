// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "security/key_vault.h"
#include "support/kill_switch.h"

namespace elvarin::test_support {

// A KeyVault kept in one file per entry in a folder, so that fork()ed
// processes share it as they would share the desktop keyring. A write goes
// to a temporary and is renamed into place, so readers never see half an
// entry. Every change ticks the KillSwitch first. Entry names must be plain
// file names. Header-only; each process uses its own object.
class FileVault final : public security::KeyVault {
 public:
  explicit FileVault(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }

  // Runs in get_secret when nothing is stored, before it answers (to hold a
  // read-then-create race open).
  std::function<void()> on_absent_read;
  void fail_deletes(std::exception_ptr failure) { delete_failure_ = std::move(failure); }

  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    std::ifstream in(entry(name), std::ios::binary);
    if (!in) {
      if (on_absent_read) on_absent_read();
      return std::nullopt;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return security::SecureBytes::copy_of(text);
  }

  void set_secret(std::string_view name, std::string_view value) override {
    KillSwitch::tick();
    const std::filesystem::path temporary = entry(name).string() + ".tmp" + std::to_string(::getpid());
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(value.data(), static_cast<std::streamsize>(value.size()));
      if (!out.flush()) throw security::KeyVaultError("The test vault could not be written.");
    }
    if (std::rename(temporary.c_str(), entry(name).c_str()) != 0) {
      throw security::KeyVaultError("The test vault could not be written.");
    }
  }

  void delete_secret(std::string_view name) override {
    KillSwitch::tick();
    if (delete_failure_) std::rethrow_exception(delete_failure_);
    if (std::remove(entry(name).c_str()) != 0 && errno != ENOENT) {
      throw security::KeyVaultError("The test vault could not be changed.");
    }
  }

 private:
  std::filesystem::path entry(std::string_view name) const { return folder_ / std::string(name); }

  std::filesystem::path folder_;
  std::exception_ptr delete_failure_;
};

}  // namespace elvarin::test_support
