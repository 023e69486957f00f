// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/routes/content_route_args.h"
#include "api/wire/content/search_records.h"
#include "sealing_vocabulary/content_mode.h"
#include "search_coverage/search_coverage.h"
#include "ui/history/history_providers.h"

namespace elvarin::ui::history {

// One server search pass on a thread of its own, with a client clone of
// its own that it closes when done. It ends in exactly one terminal signal:
// finished (a page), failed (honestly; whether the session was lost) or
// refused (a coverage marker). After a content-sealed refusal it tells the
// sealed observer, on its own thread, unless its thread was interrupted.
//
// Thread: run() on the worker thread; the accessors on the GUI thread once
// a terminal signal was delivered. Created without parent; hand it back
// with handoff_worker_on_completion on all three signals.
class CloudSearchWorker final : public QObject {
  Q_OBJECT

 public:
  struct Pass {
    std::uint64_t generation = 0;
    AcceptanceContext context;
    std::string key;
    std::shared_ptr<api::ElvarinClient> client;
    bool close_client = true;
    api::SearchQuery query;
    sealing::ContentMode content_mode = sealing::ContentMode::SEALED;
    std::optional<std::string> account_id;
    std::function<void(const std::string& account_id)> sealed_observer;
  };

  explicit CloudSearchWorker(Pass pass);

  std::uint64_t generation() const noexcept { return pass_.generation; }
  const AcceptanceContext& context() const noexcept { return pass_.context; }
  const std::string& key() const noexcept { return pass_.key; }
  std::optional<api::RemoteMeetingSearchPage> take_page();
  bool session_lost() const;
  std::optional<search_coverage::SearchCoverage> marker() const;

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished();
  void failed();
  void refused();

 private:
  bool session_was_lost() const noexcept;

  Pass pass_;
  mutable std::mutex mutex_;
  std::optional<api::RemoteMeetingSearchPage> page_;
  bool session_lost_ = false;
  std::optional<search_coverage::SearchCoverage> marker_;
};

}  // namespace elvarin::ui::history
