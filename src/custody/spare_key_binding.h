// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "core/error.h"

namespace elvarin::custody {

inline constexpr std::string_view kSpareKeyBindingChanged = "spare_key_binding_changed";

// What a spare-key action was captured for, on the GUI thread before its
// worker is queued: the account, the backend client current then (compared
// by identity, never by value) and that client's credential boundary.
// Immutable; it has no text form.
struct SpareKeyBinding {
  std::string account_id;
  std::shared_ptr<api::ElvarinClient> client;
  std::optional<std::uint64_t> credential_boundary;
};

// The account, client or credential generation changed under a spare-key
// action: whatever it was doing is not for the current session any more.
// The message is always kSpareKeyBindingChanged.
class SpareKeyBindingChanged : public core::Error {
 public:
  SpareKeyBindingChanged();
  std::string_view type_token() const noexcept override { return "SpareKeyBindingChanged"; }
};

}  // namespace elvarin::custody
