// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/diagnostics/runtime_logging.h"
#include "support/temp_dir.h"

namespace elvarin::sync {

// The process's runtime log in a private folder, read back record by record.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    core::diagnostics::reset_runtime_logging_for_tests();
    core::diagnostics::RuntimeLogOptions options;
    options.folder = temp_.path() / "logs";
    options.app_version = "1.0.0";
    ASSERT_TRUE(core::diagnostics::configure_runtime_logging(options));
  }
  void TearDown() override { core::diagnostics::reset_runtime_logging_for_tests(); }

  // Every record written so far, without the envelope keys.
  std::vector<nlohmann::ordered_json> records() const {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(temp_.path() / "logs" / "desktop-runtime.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto record = nlohmann::ordered_json::parse(line);
      for (const char* key : {"schema", "ts", "monotonic_ms", "app_version"}) record.erase(key);
      out.push_back(std::move(record));
    }
    return out;
  }

  // The one record written since the last call.
  nlohmann::ordered_json only_new_record() {
    auto all = records();
    EXPECT_EQ(all.size(), seen_ + 1);
    seen_ = all.size();
    return all.empty() ? nlohmann::ordered_json() : all.back();
  }

 private:
  test_support::TempDir temp_;
  std::size_t seen_ = 0;
};

}  // namespace elvarin::sync
