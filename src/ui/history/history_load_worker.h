// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <any>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "ui/history/history_providers.h"

namespace elvarin::ui::history {

// One store read on a worker thread. The read gets the discard flag so it
// can stop between steps; it answers any value, and a read that throws
// answers "failed". The outcome is kept only while no discard was asked, so
// a discarded decrypted snapshot is released at once.
//
// Thread: run() on the worker thread; request_discard() and take_outcome()
// on the GUI thread. Created without parent; hand it back with
// handoff_worker_on_completion(worker, &HistoryLoadWorker::done).
class HistoryLoadWorker final : public QObject {
  Q_OBJECT

 public:
  struct Outcome {
    bool succeeded = false;
    std::any value;  // empty when failed
  };
  using Read = std::function<std::any(const std::atomic<bool>& discarded)>;

  HistoryLoadWorker(Read read, std::uint64_t generation, AcceptanceContext context);

  std::uint64_t generation() const noexcept { return generation_; }
  const AcceptanceContext& context() const noexcept { return context_; }

  void request_discard();
  bool discard_requested() const noexcept { return discarded_.load(); }
  // The kept outcome once; none when discarded or already taken.
  std::optional<Outcome> take_outcome();

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void done();

 private:
  Read read_;
  const std::uint64_t generation_;
  const AcceptanceContext context_;
  std::atomic<bool> discarded_{false};
  std::mutex mutex_;
  std::optional<Outcome> outcome_;
};

}  // namespace elvarin::ui::history
