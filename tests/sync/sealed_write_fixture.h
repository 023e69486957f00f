// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// What the sealed title and folder-name write tests share: custody records
// answered from a script, and a sealed account the fake backend reports
// ready, with a real rotation fence folder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "api/sealed_content_fixture.h"
#include "custody/custody_fixtures.h"
#include "custody/rotation_fence_store.h"
#include "sealing/account_mode_latch.h"
#include "support/temp_dir.h"
#include "sync/production_content_reads.h"
#include "sync/sealed_title_write.h"

namespace elvarin::sync {

// Answers the scripted record for every read.
class ScriptedRecords final : public CustodyRecordSource {
 public:
  std::optional<custody::CustodyRecord> read_record(std::string_view, custody::CustodyPurpose) override {
    ++reads;
    return answer ? answer(reads) : std::nullopt;
  }
  std::function<std::optional<custody::CustodyRecord>(int read)> answer;
  int reads = 0;
};

class SealedWriteTest : public api::SealedContentTest {
 protected:
  void SetUp() override {
    api::SealedContentTest::SetUp();
    backend.keys().with([&](auto& data) {
      data.accounts[account].sealing.content_mode = "sealed";
      data.accounts[account].sealing.sealed_v2_ready = true;
    });
  }

  // What the production writers read: `latch`, the scripted records and
  // the fixture's fences.
  SealedWriterOptions writer_options(sealing::AccountModeLatch* latch) {
    SealedWriterOptions options;
    options.reads.latch = latch;
    options.reads.custody = records;
    options.fences = fences;
    return options;
  }

  test_support::TempDir temp;
  std::shared_ptr<custody::RotationFenceStore> fences =
      std::make_shared<custody::RotationFenceStore>(temp.path() / "Elvarin.RotationFence");
  std::shared_ptr<ScriptedRecords> records = std::make_shared<ScriptedRecords>();
};

}  // namespace elvarin::sync
