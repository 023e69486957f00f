// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/history/history_load_worker.h"

#include <utility>

namespace elvarin::ui::history {

HistoryLoadWorker::HistoryLoadWorker(Read read, std::uint64_t generation, AcceptanceContext context)
    : read_(std::move(read)), generation_(generation), context_(std::move(context)) {}

void HistoryLoadWorker::run() {
  std::optional<Outcome> outcome;
  if (!discarded_.load()) {
    try {
      outcome = Outcome{true, read_(discarded_)};
    } catch (...) {
      outcome = Outcome{false, {}};
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (!discarded_.load()) outcome_ = std::move(outcome);
  }
  // Released here rather than at the deferred deletion on the GUI thread,
  // with whatever the read held (a search holds the list it read).
  outcome.reset();
  read_ = nullptr;
  Q_EMIT done();
}

void HistoryLoadWorker::request_discard() {
  discarded_.store(true);
  std::optional<Outcome> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(outcome_);
}

std::optional<HistoryLoadWorker::Outcome> HistoryLoadWorker::take_outcome() {
  std::optional<Outcome> taken;
  std::lock_guard lock(mutex_);
  taken.swap(outcome_);
  if (discarded_.load()) taken.reset();
  return taken;
}

}  // namespace elvarin::ui::history
