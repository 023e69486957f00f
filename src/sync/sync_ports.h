// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/sealed_content/sealed_read.h"
#include "core/config/app_config.h"
#include "core/json/json.h"
#include "custody/custody_record.h"
#include "custody/custody_vocabulary.h"

namespace elvarin::sync {

// The custody under which one sealed read is issued: the record that opens
// the envelope (none on a plaintext account), the purpose, the pinned
// trusted context ("acct", "id", "own", "gen", "mke", "uk_kid") and the
// credential boundary the read is fenced to.
struct SealedReadArguments {
  std::optional<custody::CustodyRecord> record;
  custody::CustodyPurpose purpose = custody::CustodyPurpose::RECOVERY;
  core::json::Value trusted = core::json::Value::object();
  std::optional<std::uint64_t> credential_boundary;
};

// Custody context of one sealed read for a meeting or folder id.
using SealedReadContextProvider = std::function<SealedReadArguments(const std::string& id)>;

// The account-bound reader of transcripts and notes, plaintext or sealed.
// A null `arguments` lets the reader build its own context.
class SyncContentReader {
 public:
  virtual ~SyncContentReader() = default;
  // The account the reader is bound to, when known.
  virtual std::optional<std::string> account_id() const = 0;
  virtual api::SealedRead read_transcript(const std::string& meeting_id, const SealedReadArguments* arguments) = 0;
  virtual api::SealedRead read_notes(const std::string& meeting_id, const SealedReadArguments* arguments) = 0;
};

// The window's account-data lock (re-entrant); held around binding checks
// and commits.
class AccountDataLock {
 public:
  virtual ~AccountDataLock() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// Erases every local account cache; raises when any step fails.
using WipeLocalContent = std::function<void()>;
// Drops the session and account configuration after a remote wipe; told
// whether the local clean-up completed.
using FinishRemoteWipe = std::function<void(bool local_cleanup_completed)>;
// Saves the whole configuration record; raises core::OSError on failure.
using ConfigSaver = std::function<void(const core::AppConfig& config)>;
// A line for the general log (never the diagnostics file).
using GeneralWarning = std::function<void(std::string_view line)>;

}  // namespace elvarin::sync
