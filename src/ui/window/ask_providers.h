// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ask/ask_corpus.h"
#include "storage/meeting_store.h"
#include "ui/dialogs/ask_dialog_hooks.h"

namespace elvarin::ui {

// Where the Ask readers find the account and the cache, from any thread.
struct AskAccountSource {
  // The configured cache owner now.
  std::function<std::optional<std::string>()> owner;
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
