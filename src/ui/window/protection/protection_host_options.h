// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::api {
class ElvarinClient;
}
namespace elvarin::security {
class KeyVault;
}
namespace elvarin::custody {
class RotationFenceStore;
}

namespace elvarin::ui {

// Where the window's custody, sealing and restore hosts keep their data.
struct ProtectionHostOptions {
  // The custody vault; null: the process's custody vault.
  std::function<std::shared_ptr<security::KeyVault>()> custody_vault;
  // Custody checkpoints; none: the custody data folder.
  std::optional<std::filesystem::path> checkpoints_folder;
  // GET /v1/keys/user under a boundary over a clone of the session; null:
  // the key route over a 15-second clone.
  std::function<core::json::Value(api::ElvarinClient& session, std::uint64_t boundary)> fetch_user_key;
  // Told after each durable custody step (tests stop a step there); null:
  // nothing.
  std::function<void(std::string_view step)> custody_crash_point;
  // The rotation fences; null: the store over the default folder.
  std::shared_ptr<custody::RotationFenceStore> rotation_fence_store;
  // The pairing sessions restoration reads its pairing evidence from; none:
  // the pairing store's own folder.
  std::optional<std::filesystem::path> pairing_root;
};

}  // namespace elvarin::ui
