// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "custody/recovery_copy_pending_store.h"
#include "custody/spare_key_service.h"

namespace elvarin::custody {

// What one spare-key operation works with: its binding, the key routes over
// a clone of the bound client (for this worker thread), and the pending
// store fenced to the binding.
struct SpareKeyService::Context {
  SpareKeyBinding binding;
  std::shared_ptr<api::ElvarinClient> client;
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> routes;
  std::unique_ptr<RecoveryCopyPendingStore> store;
};

// Exact-type members of a slot or key record: none when absent or of
// another type (a boolean or float is not an integer).
std::optional<std::int64_t> slot_integer(const core::json::Value& object, std::string_view name);
std::optional<std::string_view> slot_text(const core::json::Value& object, std::string_view name);
// The slot's "generation" when it is an integer of at least 0.
std::optional<std::int64_t> slot_generation(const core::json::Value& entry);

}  // namespace elvarin::custody
