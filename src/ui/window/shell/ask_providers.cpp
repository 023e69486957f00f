// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/shell/ask_providers.h"

#include "core/error.h"
#include "custody/custody_error.h"
#include "custody/custody_startup_lifecycle.h"
#include "custody/custody_vault.h"
#include "security/key_vault_error.h"
#include "storage/authentication_error.h"

namespace elvarin::ui {
namespace {

void check_account(const AskAccountSource& source, const std::string& account_id) {
  if (account_id.empty() || source.owner() != account_id) {
    throw core::RuntimeError("Ask account changed");
  }
}

// A row that cannot be opened or decoded is the row's problem, not the read's.
enum class Read { kFound, kMissing, kUnreadable };

Read read_meeting(storage::MeetingStore& store, const std::string& id, std::optional<core::Meeting>& out) {
  try {
    out = store.get(id);
    return out ? Read::kFound : Read::kMissing;
  } catch (const storage::AuthenticationError&) {
    return Read::kUnreadable;
  } catch (const core::ValueError&) {
    return Read::kUnreadable;
  } catch (const core::TypeError&) {
    return Read::kUnreadable;
  } catch (const core::IndexError&) {
    return Read::kUnreadable;
  } catch (const core::KeyError&) {
    return Read::kUnreadable;
  } catch (...) {
    throw ask::AskCorpusReadError();
  }
}

void check_store(const AskAccountSource& source, const std::shared_ptr<storage::MeetingStore>& store) {
  if (source.store() != store) throw core::RuntimeError("Ask cache changed");
}

}  // namespace

std::function<ask::AskCorpusSnapshot()> ask_corpus_provider(AskAccountSource source, std::string account_id,
                                                            std::string scope, std::optional<std::string> meeting_id) {
  return [source = std::move(source), account_id = std::move(account_id), scope = std::move(scope),
          meeting_id = std::move(meeting_id)]() {
    check_account(source, account_id);
    const std::shared_ptr<storage::MeetingStore> store = source.store();
    if (!store) throw ask::AskCorpusReadError();
    std::vector<std::string> ids;
    if (scope == "meeting") {
      if (meeting_id) ids.push_back(*meeting_id);
    } else {
      try {
        ids = store->meeting_ids();
      } catch (...) {
        throw ask::AskCorpusReadError();
      }
    }
    std::vector<core::Meeting> meetings;
    std::int64_t skipped = 0;
    for (const std::string& id : ids) {
      check_account(source, account_id);
      std::optional<core::Meeting> meeting;
      const Read read = read_meeting(*store, id, meeting);
      if (read == Read::kUnreadable) ++skipped;
      if (read == Read::kFound && !meeting->trashed_at) meetings.push_back(std::move(*meeting));
    }
    check_account(source, account_id);
    check_store(source, store);
    const auto searched = static_cast<std::int64_t>(meetings.size());
    return ask::AskCorpusSnapshot(account_id, std::move(meetings), searched, skipped);
  };
}

std::function<AskFreshnessReading(const std::vector<std::string>&)> ask_freshness_provider(AskAccountSource source,
                                                                                           std::string account_id) {
  return [source = std::move(source), account_id = std::move(account_id)](const std::vector<std::string>& ids) {
    check_account(source, account_id);
    const std::shared_ptr<storage::MeetingStore> store = source.store();
    if (!store) throw ask::AskCorpusReadError();
    AskFreshnessReading reading{account_id, {}};
    for (const std::string& id : ids) {
      check_account(source, account_id);
      std::optional<core::Meeting> meeting;
      if (read_meeting(*store, id, meeting) == Read::kFound) {
        reading.meetings[id] = ask::AskFreshness{meeting->revision, meeting->trashed_at.has_value()};
      }
    }
    check_account(source, account_id);
    check_store(source, store);
    return reading;
  };
}

std::function<ask::SpeakerRenamesByMeeting(const std::vector<std::string>&)> ask_speaker_renames_provider(
    AskAccountSource source, std::string account_id) {
  return [source = std::move(source), account_id = std::move(account_id)](const std::vector<std::string>& ids) {
    check_account(source, account_id);
    const std::shared_ptr<storage::MeetingStore> store = source.store();
    if (!store) throw ask::AskCorpusReadError();
    ask::SpeakerRenamesByMeeting renames;
    for (const std::string& id : ids) {
      check_account(source, account_id);
      std::optional<core::Meeting> meeting;
      if (read_meeting(*store, id, meeting) == Read::kFound) renames[id] = std::move(meeting->speaker_renames);
    }
    check_account(source, account_id);
    check_store(source, store);
    return renames;
  };
}

LocalCustodyReader::LocalCustodyReader(Opener open) : open_(std::move(open)) {
  if (!open_) open_ = [] { return custody::default_store_factory(custody::create_custody_vault()); };
}

custody::LocalCustody LocalCustodyReader::read(const std::optional<std::string>& account_id) {
  if (!account_id || account_id->empty()) return {};
  std::lock_guard lock(mutex_);
  try {
    if (!store_) store_ = open_();
    if (!store_) throw custody::CustodyError(custody::CustodyFailure::STORAGE_FAILURE);
    custody::LocalCustody reading;
    reading.status = store_->read_status(*account_id);
    return reading;
  } catch (const custody::CustodyError&) {
    throw;
  } catch (const security::KeyVaultInteractionRequired&) {
    throw;
  } catch (const security::KeyVaultUnavailable&) {
    throw;
  } catch (...) {
    throw custody::CustodyError(custody::CustodyFailure::STORAGE_FAILURE);
  }
}

std::function<bool()> ask_custody_gate(AskAccountSource source, std::string account_id,
                                       std::shared_ptr<LocalCustodyReader> reader) {
  return [source = std::move(source), account_id = std::move(account_id), reader = std::move(reader)]() {
    const auto current = [&] { return !account_id.empty() && source.owner() == account_id; };
    if (!current() || !reader) return false;
    custody::LocalCustody reading;
    try {
      reading = reader->read(account_id);
    } catch (const custody::CustodyError& error) {
      reading = custody::LocalCustody::from_error(error);
    } catch (const security::KeyVaultInteractionRequired& error) {
      reading = custody::LocalCustody::from_error(error);
    } catch (const security::KeyVaultUnavailable& error) {
      reading = custody::LocalCustody::from_error(error);
    } catch (...) {
      return false;
    }
    if (!current() || reading.failure || !reading.status) return false;
    const custody::CustodyState state = reading.status->state;
    return reading.status->account_id == account_id &&
           (state == custody::CustodyState::FULL || state == custody::CustodyState::UK_ONLY);
  };
}

}  // namespace elvarin::ui
