// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "sealing/account_mode_latch.h"
#include "support/temp_dir.h"

namespace elvarin::sealing {

inline constexpr const char* kAccount = "0190b5a8-7b1e-7c3d-9f00-000000000001";
inline constexpr const char* kOtherAccount = "0190b5a8-7b1e-7c3d-9f00-000000000002";

// One record object (or evidence line) as the latch writes it.
inline std::string record_line(std::string_view mode, std::string_view account = kAccount) {
  return "{\"version\": 1, \"account_id\": \"" + std::string(account) + "\", \"mode\": \"" + std::string(mode) + "\"}";
}

// A latch folder of its own, read and written directly. A second latch on
// the same folder stands for a fresh process (its memory is its own).
class LatchFolderTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return temp.path() / "Elvarin.AccountMode"; }
  std::filesystem::path file(std::string_view suffix) const { return folder() / (kAccount + std::string(suffix)); }
  bool exists(std::string_view suffix) const { return std::filesystem::exists(file(suffix)); }
  std::optional<std::string> text(std::string_view suffix) const {
    std::ifstream in(file(suffix), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(std::string_view suffix, const std::string& bytes) const {
    std::filesystem::create_directories(folder());
    std::ofstream(file(suffix), std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string line(std::string_view mode, std::string_view account = kAccount) {
    return record_line(mode, account);
  }
  std::unique_ptr<AccountModeLatch> fresh(LatchSeams seams = {}) const {
    return std::make_unique<AccountModeLatch>(folder(), std::move(seams));
  }
  static ContentModeFetch answering(core::json::Value body) {
    return [body](const std::string&) { return body; };
  }
  static core::json::Value body(std::string_view mode, std::string_view account = kAccount) {
    return core::json::Value{{"account_id", account}, {"content_mode", mode}, {"sealing_enabled", true}};
  }

  test_support::TempDir temp;
};

}  // namespace elvarin::sealing
