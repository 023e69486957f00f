// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_corpus.h"
#include "custody/custody_presentation.h"
#include "custody/custody_store.h"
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

// The speaker renames of each still-cached meeting among the ids, for the
// same account and with the same failures.
std::function<ask::SpeakerRenamesByMeeting(const std::vector<std::string>&)> ask_speaker_renames_provider(
    AskAccountSource source, std::string account_id);

// Reads an account's custody status from the custody vault, opening the
// vault and its store on first use; one read at a time. Any thread.
class LocalCustodyReader {
 public:
  using Opener = std::function<std::shared_ptr<custody::CustodyStore>()>;
  // Null: the store over the process's custody vault.
  explicit LocalCustodyReader(Opener open = {});

  // The empty reading without an account. Fails with custody::CustodyError,
  // security::KeyVaultInteractionRequired or security::KeyVaultUnavailable;
  // any other failure becomes a custody::CustodyError "storage_failure".
  custody::LocalCustody read(const std::optional<std::string>& account_id);

 private:
  std::mutex mutex_;
  Opener open_;
  std::shared_ptr<custody::CustodyStore> store_;
};

// Ask's custody gate for one account: true only while that account is the
// configured owner and its custody on this device holds the account key
// (full, or received by pairing); every failure answers false.
std::function<bool()> ask_custody_gate(AskAccountSource source, std::string account_id,
                                       std::shared_ptr<LocalCustodyReader> reader);

}  // namespace elvarin::ui
