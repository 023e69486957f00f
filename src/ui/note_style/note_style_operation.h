// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "ask/note_style_service.h"
#include "ui/note_style/note_style_hooks.h"

namespace elvarin::ui::note_style {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// One run or save, captured on the GUI thread and never changed after.
struct NoteStyleRun {
  std::int64_t operation_id = 0;
  std::int64_t epoch = 0;
  std::optional<AccountBinding> binding;
  std::optional<std::uint64_t> credential_boundary;
  std::vector<std::filesystem::path> paths;
  std::string description;  // as typed, not stripped
  SharedFlag cancel_event = std::make_shared<std::atomic<bool>>(false);
  api::ElvarinClient* client = nullptr;  // the window's; GUI thread only
  AdmissionOwner admission{std::nullopt, 0};
  std::int64_t admission_epoch = 0;
  SharedFlag revoked = std::make_shared<std::atomic<bool>>(false);
  ask::AdmissionCheck admitted;  // empty when admission is not enabled
};

// Ids, epochs, binding, boundary, paths and owner; never the description.
std::string describe(const NoteStyleRun& run);

// The worker-side check: not revoked, the holder writable at the same
// epoch, and the live owner the captured one. Safe on any thread.
ask::AdmissionCheck make_admission_check(SharedFlag revoked, std::shared_ptr<NoteStyleAdmission> admission,
                                         std::int64_t epoch, AdmissionOwner owner,
                                         std::function<std::optional<std::string>()> owner_id,
                                         std::function<std::int64_t()> generation);

// (owner id or none, generation or 0) through hooks that may be absent.
AdmissionOwner live_owner(const std::function<std::optional<std::string>()>& owner_id,
                          const std::function<std::int64_t()>& generation);

}  // namespace elvarin::ui::note_style
