// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "core/config/app_config.h"
#include "storage/meeting_store.h"

namespace elvarin::window_logic {

// Whether account data exists that no recorded owner accounts for: rows in
// the store, a non-empty note-style, vocabulary or remote-cleanup cache, or
// any leftover recording journal. Every doubt (a store failure, a file or
// folder that cannot be examined) counts as data present, so the cache is
// cleaned rather than shown to whoever signs in next. Touches the disk;
// asked once at start-up, off the GUI thread where it can block.
bool local_account_data_present(const core::AppConfig& config, storage::MeetingStore& store);

}  // namespace elvarin::window_logic
