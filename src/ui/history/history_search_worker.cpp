// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/history/history_search_worker.h"

#include <QThread>

#include "api/routes/content_client.h"
#include "history_logic/search_refusal.h"

namespace elvarin::ui::history {

CloudSearchWorker::CloudSearchWorker(Pass pass) : pass_(std::move(pass)) {}

std::optional<api::RemoteMeetingSearchPage> CloudSearchWorker::take_page() {
  std::lock_guard lock(mutex_);
  std::optional<api::RemoteMeetingSearchPage> page = std::move(page_);
  page_.reset();
  return page;
}

bool CloudSearchWorker::session_lost() const {
  std::lock_guard lock(mutex_);
  return session_lost_;
}

std::optional<search_coverage::SearchCoverage> CloudSearchWorker::marker() const {
  std::lock_guard lock(mutex_);
  return marker_;
}

bool CloudSearchWorker::session_was_lost() const noexcept {
  try {
    const std::shared_ptr<api::TokenStore>& store = pass_.client->token_store();
    return store != nullptr && !store->load().has_value();
  } catch (...) {
    // An unreadable token store is no proof the session is gone.
    return false;
  }
}

void CloudSearchWorker::run() {
  std::optional<api::RemoteMeetingSearchPage> page;
  std::exception_ptr failure;
  bool lost = false;
  try {
    page = api::content_routes(*pass_.client).search_meetings(pass_.query);
  } catch (...) {
    failure = std::current_exception();
    lost = session_was_lost();
  }
  if (pass_.close_client) {
    try {
      pass_.client->close();
    } catch (...) {
    }
  }
  if (page) {
    {
      std::lock_guard lock(mutex_);
      page_ = std::move(page);
    }
    Q_EMIT finished();
    return;
  }
  std::optional<search_coverage::SearchCoverage> marker;
  if (!lost) marker = history_logic::classify_cloud_search_failure(failure, pass_.content_mode, pass_.account_id);
  if (!marker) {
    {
      std::lock_guard lock(mutex_);
      session_lost_ = lost;
    }
    Q_EMIT failed();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    marker_ = marker;
  }
  Q_EMIT refused();
  if (marker->kind() != search_coverage::SearchCoverageKind::CONTENT_SEALED || !pass_.sealed_observer ||
      !pass_.account_id || QThread::currentThread()->isInterruptionRequested()) {
    return;
  }
  try {
    pass_.sealed_observer(*pass_.account_id);
  } catch (...) {
    // The observer only learns; its fault changes nothing here.
  }
}

}  // namespace elvarin::ui::history
