// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "security/key_vault.h"
#include "sync/production_content_reads.h"

namespace elvarin::ui {

// Custody records read through the window's one custody vault handle and
// its checkpoints folder, a fresh store for each read, so the sync passes
// and the pipeline runs open sealed content with the same keys first-run
// protection, restoration and pairing wrote (a paired install keeps its
// checkpoint there), and the quit's drain reaches their vault calls too.
// Holds nothing between reads; any thread.
class WindowCustodyRecords final : public sync::CustodyRecordSource {
 public:
  using VaultSource = std::function<std::shared_ptr<security::KeyVault>()>;
  explicit WindowCustodyRecords(VaultSource vault, std::optional<std::filesystem::path> checkpoints_folder = {});

  std::optional<custody::CustodyRecord> read_record(std::string_view account_id,
                                                    custody::CustodyPurpose purpose) override;

 private:
  VaultSource vault_;
  std::optional<std::filesystem::path> checkpoints_folder_;
};

}  // namespace elvarin::ui
