// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "custody/custody_presentation.h"

namespace elvarin::security {
class KeyVault;
}

namespace elvarin::ui {

// The local custody read the window's custody presentation takes: the
// account of record's status only (never installation or ambiguity
// metadata), read afresh for the account of record at every call. The
// store is created on the first read and kept; one lock covers the
// creation and each read, so two overlapping refreshes never open the vault
// twice or read at once. CustodyError, KeyVaultInteractionRequired and
// KeyVaultUnavailable pass through; any other failure becomes CustodyError
// "storage_failure", with nothing kept or logged. Any thread (the custody
// view's workers); nothing runs at construction.
custody::CustodyPresentationModel::CustodyReading make_local_custody_read(
    std::function<std::optional<std::string>()> account_of_record,
    std::function<std::shared_ptr<security::KeyVault>()> open_vault,
    std::optional<std::filesystem::path> checkpoints_folder = std::nullopt);

}  // namespace elvarin::ui
