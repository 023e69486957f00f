// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The best-effort repairs that close a pass on a protected account. An
// incremental cursor never re-sends a row it delivered, so folder names and
// meeting titles that reached the cache before this device could open them
// are read again here, at most once per throttle window.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/routes/content_client.h"
#include "api_errors/problem_errors.h"
#include "core/unicode.h"
#include "sync/coordinator_lock.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_errors.h"

namespace elvarin::sync {
namespace {

// The owner the pass's latest latch reading lets the repairs work for: a
// reading without an issue on a sealing or sealed account, and a bound owner.
std::optional<std::string> repairable_owner(const std::optional<sealing::LatchState>& reading,
                                            const core::AppConfig& config) {
  if (!reading || reading->issue) return std::nullopt;
  if (reading->mode != sealing::ContentMode::SEALING && reading->mode != sealing::ContentMode::SEALED) {
    return std::nullopt;
  }
  return config.cache_owner_id;
}

std::optional<std::string> service_of(const core::AppConfig& config) {
  if (config.server_url.empty()) return std::nullopt;
  return config.server_url;
}

bool blank(std::string_view text) { return core::unicode::trim(text).empty(); }

// Sealed meetings with notes whose title never opened, in listing order.
std::vector<std::string> title_candidates(storage::MeetingStore& store, const std::set<std::string>& terminal) {
  std::vector<std::string> ids;
  for (const auto& meeting : store.list()) {
    if (meeting.representation != "sealed" || !meeting.notes) continue;
    if (!meeting.title.empty() && meeting.title != kUntitledMeeting) continue;
    if (terminal.contains(meeting.id)) continue;
    ids.push_back(meeting.id);
  }
  return ids;
}

void make_terminal(storage::TitleRepairProgress& progress, const std::string& id) {
  progress.terminal.insert(id);
  progress.attempts.erase(id);
}

void count_failed_attempt(storage::TitleRepairProgress& progress, const std::string& id) {
  const std::int64_t attempts = progress.attempts[id] + 1;
  if (attempts >= kTitleRepairAttempts) {
    make_terminal(progress, id);
  } else {
    progress.attempts[id] = attempts;
  }
}

}  // namespace

void SyncCoordinator::repair_sealed_folders() {
  try {
    const auto owner = repairable_owner(page_latch_, config_);
    if (!owner || folder_repair_attempted_.contains(*owner)) return;
    const sealing::ContentMode mode = page_latch_->mode;

    std::map<std::string, core::Folder> cached;
    for (auto& folder : store_.list_folders()) {
      std::string id = folder.id;
      cached.emplace(std::move(id), std::move(folder));
    }
    const bool complete = folder_repair_complete_.contains(*owner) || store_.folder_repair_complete(*owner);
    const bool needed = store_.folder_repair_needed(*owner);
    const bool unnamed = std::any_of(cached.begin(), cached.end(), [](const auto& entry) {
      return blank(entry.second.name) && entry.second.name_representation != "plaintext";
    });
    if (complete && !needed && !unnamed) return;

    require_folder_binding();
    if (!c_.folder_repair_throttle->claim(*owner, service_of(config_))) return;
    folder_repair_attempted_.insert(*owner);
    const std::vector<api::RemoteFolder> fetched = api::content_routes(client_).folders();

    // A sealed account listing a plaintext name is not in a state to repair from.
    if (mode == sealing::ContentMode::SEALED &&
        std::any_of(fetched.begin(), fetched.end(),
                    [](const api::RemoteFolder& folder) { return folder.name && !blank(*folder.name); })) {
      return;
    }
    bool named = true;
    for (const auto& folder : fetched) named = apply_folder(folder, cached) && named;
    if (!named) return;

    Locked locked(c_.account_data_lock);
    require_folder_binding();
    store_.mark_folder_repair_complete(*owner);
    folder_repair_complete_.insert(*owner);
  } catch (...) {
    // Best effort: the pass stands, and a pass after the throttle window tries again.
  }
}

void SyncCoordinator::repair_sealed_titles() {
  try {
    const auto owner = repairable_owner(page_latch_, config_);
    if (!owner || config_.sync_baseline_pending || title_repair_complete_.contains(*owner) ||
        store_.title_repair_complete(*owner)) {
      return;
    }
    storage::TitleRepairProgress progress = store_.title_repair_progress(*owner);
    const std::vector<std::string> candidates = title_candidates(store_, progress.terminal);

    require_folder_binding();
    if (!c_.title_repair_throttle->claim(*owner, service_of(config_))) return;
    const std::size_t count = std::min(candidates.size(), _MAX_TITLE_REPAIR_CANDIDATES);
    for (std::size_t i = 0; i < count; ++i) {
      if (!repair_title_of(candidates[i], progress)) return;
    }
    const bool done = title_candidates(store_, progress.terminal).empty();

    Locked locked(c_.account_data_lock);
    require_folder_binding();
    store_.save_title_repair_progress(*owner, progress);
    if (done) {
      store_.mark_title_repair_complete(*owner);
      title_repair_complete_.insert(*owner);
    }
  } catch (...) {
    // Best effort: this pass's attempts are not saved, and a later pass resumes.
  }
}

bool SyncCoordinator::repair_title_of(const std::string& meeting_id, storage::TitleRepairProgress& progress) {
  const auto boundary = folder_credential_boundary();
  require_folder_binding(boundary);

  api::RemoteMeeting row;
  try {
    row = api::content_routes(client_).meeting(meeting_id);
  } catch (const api::NotFoundError&) {
    make_terminal(progress, meeting_id);
    return true;
  } catch (const FolderSyncStale&) {
    return false;
  } catch (const api::UnauthorizedError&) {
    return false;
  } catch (...) {
    // Any other failure of the read may pass: one failed attempt.
    count_failed_attempt(progress, meeting_id);
    return true;
  }
  if (is_abandoned_pre_capture_shell(row)) {
    make_terminal(progress, meeting_id);
    return true;
  }

  std::optional<core::Meeting> meeting;
  try {
    meeting = hydrate_meeting(row, false, true);
  } catch (const FolderSyncStale&) {
    return false;
  } catch (const api::UnauthorizedError&) {
    return false;
  } catch (...) {
    // Content that does not open now may open on a later pass.
    meeting.reset();
  }
  if (!meeting) {
    count_failed_attempt(progress, meeting_id);
    return true;
  }

  {
    Locked locked(c_.account_data_lock);
    require_folder_binding(boundary);
    store_.save(*meeting);
  }
  if (resolution_.notes_decrypt_failed || resolution_.notes_read_representation != "sealed") {
    count_failed_attempt(progress, meeting_id);
  } else {
    make_terminal(progress, meeting_id);
  }
  return true;
}

}  // namespace elvarin::sync
