// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/error.h"

namespace elvarin::sync {

// The account or session that owns the pass is no longer current.
ELVARIN_DEFINE_ERROR(FolderSyncStale, core::RuntimeError, "FolderSyncStale");
// The feed refused the stored incremental cursor; the pass restarts as a
// full baseline. Never leaves the coordinator.
ELVARIN_DEFINE_ERROR(SyncCursorExpired, core::RuntimeError, "SyncCursorExpired");

inline constexpr std::string_view kNoBindingMessage = "Folder sync has no account binding.";
inline constexpr std::string_view kSessionChangedMessage = "The account session changed during folder sync.";
inline constexpr std::string_view kCacheErasureUnavailable =
    "An account boundary was detected but local cache erasure is unavailable.";
inline constexpr std::string_view kRecoveryMarkerUnsaved =
    "Elvarin found an unreadable local cache but could not persist its safe recovery marker. Check that the "
    "configuration folder is writable, then retry sync.";
inline constexpr std::string_view kPolicyMarkerAbsent =
    "Organization policy cannot be secured without its OS-vault marker.";
inline constexpr std::string_view kRemoteWipeUnenforceable = "Remote wipe cannot be enforced on this installation.";
inline constexpr std::string_view kPaginationLimit = "The sync feed exceeded its safe pagination limit.";
inline constexpr std::string_view kPaginationRepeat = "The sync service returned a repeating pagination cursor.";
inline constexpr std::string_view kResourceLimit = "The sync feed exceeded its safe resource limit.";
inline constexpr std::string_view kStyleRowRejected = "The authoritative note-style cache rejected a sync row.";
inline constexpr std::string_view kSealedReaderMissing =
    "A sealed account cannot be reconciled without its sealed content client.";
inline constexpr std::string_view kSealedContextMissing =
    "A sealed read needs the caller's custody record, purpose and pinned context.";
inline constexpr std::string_view kCleanupSkipped = "Abandoned-meeting cleanup was skipped for this sync.";
inline constexpr std::string_view kRefreshRefusedWarning =
    "Device app-version refresh was refused (status={}); keeping the stored registration and continuing the sync.";

}  // namespace elvarin::sync
