// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ask/ask_corpus.h"
#include "core/config/app_config.h"
#include "storage/meeting_store.h"
#include "ui/dialogs/ask_dialog_hooks.h"
#include "window_logic/account_fence.h"

namespace elvarin::ui {

// Where the Ask readers find the account and the cache. The owner is read
// under the fence's lock, so a worker never reads it while it changes.
struct AskAccountSource {
  std::shared_ptr<const window_logic::AccountFence> fence;
  const core::AppConfig* config = nullptr;
  // The window's store now.
  std::function<std::shared_ptr<storage::MeetingStore>()> store;
};

// The Ask corpus of one account: the bound meeting for scope "meeting",
// else every cached meeting, leaving out Trash; a row that fails
// authentication or does not decode is skipped and counted. Fails with
// core::RuntimeError "Ask account changed" once the configured owner is
// not `account_id` at any step, "Ask cache changed" when the store was
// replaced, and ask::AskCorpusReadError for any other store failure.
// Runs on the Ask dialog's worker threads.
std::function<ask::AskCorpusSnapshot()> ask_corpus_provider(AskAccountSource source, std::string account_id,
                                                            std::string scope, std::optional<std::string> meeting_id);

// Each still-cached meeting's revision and Trash flag, for the same account
// and with the same failures.
std::function<AskFreshnessReading(const std::vector<std::string>&)> ask_freshness_provider(AskAccountSource source,
                                                                                           std::string account_id);

}  // namespace elvarin::ui
