// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/diagnostics/runtime_logging.h"
#include "pipeline/meeting_candidate.h"
#include "support/temp_dir.h"

namespace elvarin::pipeline {

// A title fragment that must never leave a pass.
inline constexpr std::string_view kTitleCanary = "CANARY-5e1f-title-must-stay-private";

// Captures the runtime log (into a private folder) and standard error for
// the length of a pass, and checks neither nor the candidates hold a text.
class PrivacyProbe {
 public:
  PrivacyProbe() {
    core::diagnostics::reset_runtime_logging_for_tests();
    core::diagnostics::RuntimeLogOptions options;
    options.folder = folder_.path() / "log";
    options.app_version = "test";
    configured_ = core::diagnostics::configure_runtime_logging(options);
    testing::internal::CaptureStderr();
  }
  ~PrivacyProbe() { core::diagnostics::reset_runtime_logging_for_tests(); }
  PrivacyProbe(const PrivacyProbe&) = delete;
  PrivacyProbe& operator=(const PrivacyProbe&) = delete;

  void expect_nowhere(std::string_view secret, const std::vector<MeetingCandidate>& returned) {
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(configured_);
    EXPECT_EQ(err.find(secret), std::string::npos) << "standard error holds the title";
    core::diagnostics::reset_runtime_logging_for_tests();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) EXPECT_EQ(line.find(secret), std::string::npos) << entry.path();
    }
    for (const MeetingCandidate& c : returned) {
      for (const std::string* field : {&c.provider(), &c.display_name(), &c.session_key()}) {
        EXPECT_EQ(field->find(secret), std::string::npos);
      }
    }
  }

 private:
  test_support::TempDir folder_;
  bool configured_ = false;
};

}  // namespace elvarin::pipeline
