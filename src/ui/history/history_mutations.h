// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <any>
#include <functional>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "storage/meeting_store.h"

namespace elvarin::ui::history {

inline constexpr std::string_view kNothingChangedBody = "Nothing changed. Try again in a moment.";
inline constexpr std::string_view kNothingRemovedBody = "Nothing was removed. Try again in a moment.";
// The server took the edit but this device could not store it: saying
// "nothing changed" would be false.
inline constexpr std::string_view kSavedOnServerTitle = "Saved to Your Account";
inline constexpr std::string_view kSavedOnServerBody =
    "Saved to your account. This device will catch up at the next sync.";

// One server-first edit of a meeting or folder. `server` runs on the
// mutation queue's thread with the edit's own client clone and returns the
// answer; only when it returned does `local` change the store (same
// thread), and `applied` then updates the pane on the GUI thread with what
// `local` returned. A `server` that answers a FolderMutationRefused stops
// there: nothing is stored.
struct PlainEdit {
  QString failure_title;
  QString failure_body;
  std::function<std::any(api::ElvarinClient& client)> server;
  std::function<std::any(storage::MeetingStore& store, const std::any& answer)> local;
  std::function<void(const std::any& stored)> applied;
  // When the server took the edit but the store did not, `applied` still
  // runs (with an empty value) so the pane shows what the account now holds;
  // left false where `applied` needs what `local` returned or re-reads the store.
  bool applies_without_store = false;
};

// What an edit's job hands back once the server accepted it.
struct PlainEditResult {
  bool stored = false;  // false: the local store refused the change
  std::any value;       // what `local` returned
};

// The trash time: UTC without fractions, with an offset
// ("2024-03-05T10:20:30+00:00").
std::string trash_timestamp(std::chrono::system_clock::time_point now);

}  // namespace elvarin::ui::history
