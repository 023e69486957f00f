// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "custody/restoration_copy.h"
#include "ui/protection/restore_runners.h"
#include "ui/window/protection/custody_reconcile.h"
#include "ui/window/protection/protection_parts.h"
#include "ui/window/protection/restoration_host.h"

namespace elvarin::ui {

class CustodyRestoreView;

// The window's custody restore: start-up reconciliation, the restore page
// and the restore-from-words screen on it, and the one restore flight with
// its fences (account, protection generation, credential boundary), shared
// waiters and follow-ups (verification, the one baseline sync, the refresh
// after a restore from Settings). GUI thread; only the restore worker runs
// elsewhere, and it reads the window only through the fence and the
// restoration host.
class CustodyRestore final : public CustodyRestorePart {
 public:
  CustodyRestore();
  ~CustodyRestore() override;

  void attach(MainWindow& window, ProtectionParts& parts) override;
  void open_custody_restore() override;
  int restore_page() const override { return restore_index_; }
  bool restoring_request(int page) override;
  void start_reconcile() override;
  void release_reconciliation() override;
  bool restore_verifying() override;
  bool reservation_blocks() override;
  void show_baseline_failure(const std::optional<std::string>& owner, std::uint64_t generation) override;
  void reserve_baseline(const std::optional<std::string>& owner, std::uint64_t generation) override;
  bool restore_completed_for(const ProtectionOwner& owner) override { return completed_ == owner; }
  bool restore_baseline_pending(const ProtectionOwner& owner) override;
  bool restore_page_owned_by(const ProtectionOwner& owner) override { return owner_ == owner && view_; }
  bool take_moving_on() override;
  void dispatch_custody_restore(const std::string& of_record, std::optional<security::SecureBytes> phrase,
                                RestoreDone done) override;
  void scrub_for_account_boundary() override;
  std::optional<sealing::RestorationEvidence> restoration_evidence() const override { return evidence_; }
  void detach() override;

  // For the window's readers and tests.
  CustodyRestoreView* restore_view() const override { return view_; }
  // A pairing install for the blocking screen's owner: the restore
  // completed, then its loading state, or its failure with the retry.
  void complete_from_pairing(const ProtectionOwner& owner) override;
  void pairing_install_accepted(const ProtectionOwner& owner) override;
  void pairing_install_failed(const ProtectionOwner& owner) override;
  std::optional<custody::ReconcileResult> reconciliation_of_record() const;
  bool restore_in_flight() const noexcept { return thread_ != nullptr; }
  bool reconcile_running() const noexcept { return reconcile_ && reconcile_->in_flight(); }
  bool baseline_retry_scheduled() const noexcept { return baseline_retry_armed_; }

  // A failed baseline after a completed restore is tried again by itself:
  // this many times, the pause doubling from the first to the cap.
  static constexpr int kBaselineRetries = 4;
  static constexpr std::chrono::milliseconds kBaselineRetryFirst{1000};
  static constexpr std::chrono::milliseconds kBaselineRetryCap{8000};

 private:
  // What one entry captured; every runner of its screen carries it.
  struct Entry {
    std::string of_record;
    std::uint64_t generation = 0;
    bool blocking = false;
    bool completing = false;
    bool pairing_configured = false;
    QPointer<CustodyRestoreView> view;
    // The blocking chooser's readiness: the token of its current showing,
    // and the answer for that showing (the owner it was for, and whether
    // the pairing machinery was busy).
    std::optional<std::uint64_t> showing;
    std::uint64_t showings = 0;
    std::optional<std::pair<ProtectionOwner, bool>> readiness;
    ProtectionOwner owner() const { return {of_record, generation}; }
  };
  struct WaitingRetry {
    std::string account;
    std::uint64_t generation = 0;
    QPointer<CustodyRestoreView> view;
    RestoreCompletion done;
    std::shared_ptr<Entry> entry;
    QPointer<QThread> remembered_flight;
    std::uint64_t listener = 0;
  };

  std::optional<ProtectionOwner> current_owner() const;
  bool entry_current(const Entry& entry) const;
  void refuse(const RestoreDone& done) const;
  void release_flight(QThread* thread);
  void deliver(QThread* thread, const RestoreFence& fence, const RestoreDone& done, const std::any& value);
  void ensure_restore_page();
  void show_restore_page();
  void later(std::function<void()> work);
  void schedule_baseline_retry(const ProtectionOwner& owner);
  void baseline_retry_due(std::uint64_t token);
  void drop_baseline_retry();

  // The screen's runners (custody_restore_entry.cpp).
  RestoreDone outcome_wrapper(std::shared_ptr<Entry> entry, RestoreCompletion done, bool submitted, bool verifying);
  void run_open(const std::shared_ptr<Entry>& entry, RestoreCompletion done);
  void open_now(const std::shared_ptr<Entry>& entry, RestoreCompletion done);
  void run_submit(const std::shared_ptr<Entry>& entry, security::SecureBytes phrase, RestoreCompletion done);
  void run_retry(const std::shared_ptr<Entry>& entry, RestoreCompletion done);
  void retry_settled(const std::string& account_or_empty);
  void run_pairing(const std::shared_ptr<Entry>& entry);
  bool pairing_recommended(const std::shared_ptr<Entry>& entry);
  // The blocking chooser asks pairing readiness each time it shows.
  void watch_chooser(const std::shared_ptr<Entry>& entry);
  void clear_readiness(const std::shared_ptr<Entry>& entry);
  void chooser_shown(const std::shared_ptr<Entry>& entry);
  void request_readiness(const std::shared_ptr<Entry>& entry, std::uint64_t showing);

  // Restoration plans only on a fresh key reading: `then` runs with true
  // once the account of record has one, or with false when none could be
  // had (no session, or the read ended without one).
  void after_fresh_reading(std::function<void(bool fresh)> then);
  bool reading_fresh() const;
  void reading_settled();
  void watch_reading_flight();
  void resolve_reading_waits(bool fresh);

  QPointer<MainWindow> window_;
  ProtectionParts* parts_ = nullptr;
  bool detached_ = false;
  // Owns every queued callback, so none runs after this part went.
  std::unique_ptr<QObject> anchor_;
  std::unique_ptr<CustodyReconcile> reconcile_;

  QPointer<QWidget> restore_container_;
  int restore_index_ = -1;
  QPointer<CustodyRestoreView> view_;

  QPointer<QThread> thread_;
  QPointer<CustodyRestoreWorker> worker_;
  // Every flight still alive, also those a boundary scrub let go of: detach
  // waits for each.
  std::vector<std::pair<QPointer<QThread>, QPointer<CustodyRestoreWorker>>> flights_;
  std::optional<custody::RestorePath> path_;
  // The account of the restore screen and of the flight in the air.
  std::string restore_account_;
  std::vector<RestoreDone> waiters_;
  std::function<void()> verify_;
  std::optional<ProtectionOwner> owner_;
  std::optional<ProtectionOwner> completed_;
  // The owner whose finished restore page has moved on.
  std::optional<ProtectionOwner> moved_on_;
  std::optional<ProtectionOwner> verifying_owner_;
  std::optional<ProtectionOwner> settings_restored_;
  bool baseline_ready_ = false;
  bool baseline_queued_ = false;
  std::optional<sealing::RestorationEvidence> evidence_;
  // The automatic baseline retry: the owner its attempts count for, how
  // many it spent, whether its one timer is set and that timer's token
  // (a timer with any other token is stale).
  std::optional<ProtectionOwner> baseline_retry_owner_;
  int baseline_retries_spent_ = 0;
  bool baseline_retry_armed_ = false;
  std::uint64_t baseline_retry_token_ = 0;
  std::optional<WaitingRetry> retry_;
  // The pairing choice's route back to this screen (blocking kind only).
  std::optional<std::pair<ProtectionOwner, QPointer<CustodyRestoreView>>> pairing_route_;
  // Runners parked until a fresh key reading, the settle listener that
  // wakes them and the key-status flight they wait for.
  std::vector<std::function<void(bool)>> reading_waits_;
  std::uint64_t reading_listener_ = 0;
  std::uint64_t reading_watch_ = 0;
  QPointer<QThread> reading_flight_;
};

}  // namespace elvarin::ui
