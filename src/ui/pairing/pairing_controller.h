// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pairing/approver/approver_records.h"
#include "pairing/approver/gate_token.h"
#include "pairing/new_device/new_device_vocabulary.h"
#include "pairing/readiness.h"
#include "pairing/relay/relay_protocol.h"
#include "ui/pairing/pairing_controller_ports.h"
#include "ui/pairing/pairing_controller_values.h"
#include "ui/pairing/single_attempt_relay.h"

namespace elvarin::ui {

class MutationQueue;
class ApproverLease;

// One entry of the start-up resume queue. Role "cancel" (a stale session to
// end on the relay), "n" (a new-device run) or "a" (an approver run). As a
// key, an "n" or "a" entry leaves its boundary out; a "cancel" entry is its
// own key.
struct PairingResumeEntry {
  std::string account;
  std::string role;
  std::string session_id;
  std::optional<std::int64_t> boundary;
  friend bool operator==(const PairingResumeEntry&, const PairingResumeEntry&) = default;
  friend auto operator<=>(const PairingResumeEntry&, const PairingResumeEntry&) = default;
};
using PairingResumeEntries = std::vector<PairingResumeEntry>;

// The one toolkit object that drives device pairing for one signed-in
// account, in both roles: the new device (N) through its PairingSession and
// the approving device (A) through its ApproverSession. At most one run of
// either role exists at a time. Every ceremony call, store read and relay
// request runs on the one serial worker; each result comes back to the GUI
// thread and is accepted only while the run passes the settle fence (the
// same run, not stopped, not invalidated, the same transport boundary), so
// a late answer of an earlier run, account or credential generation never
// reaches a page. One single-shot timer paces the polls.
//
// Thread: GUI thread, except approver_available and readiness (worker) and
// resume_after_reconcile (the custody reconciliation thread). Worker jobs
// hold the shared state and their run, never the controller.
class PairingController : public QObject {
  Q_OBJECT

 public:
  // core::ValueError "Pairing controller ports are incomplete." without a
  // relay client, session factory, key lookup, store or boundary port.
  explicit PairingController(PairingControllerPorts ports, QObject* parent = nullptr);
  ~PairingController() override;

  // The presentation of the last N run, for a page that attaches late.
  std::optional<std::string> presentation_state() const;
  // "stopped" before any N run; none while one runs that has not failed.
  std::optional<std::string> presentation_failure() const;

  // New-device runs. false: the run did not start (a page start has
  // emitted failed).
  bool start_new(const std::string& account);
  bool resume(const std::string& account, const std::string& session_id);
  // The person's fingerprint decision: true for a match.
  ConfirmationResult confirm(bool matches);
#ifndef Q_MOC_RUN
  // Only a boolean is a decision.
  template <class B>
  requires(!std::same_as<B, bool>) ConfirmationResult confirm(B)
  = delete;
#endif
  bool decision_pending() const noexcept { return decision_pending_; }
  void cancel();

  // Invalidation, retirement and shutdown.
  void invalidate();
  void on_sign_out(const std::string& account);
  void on_account_switch(const std::string& old_account, const std::string& new_account);
  void erase_custody();
  bool retire_composition(std::function<void()> on_drained = {});
  void shutdown();
  void suspend_receipt_for_quit();

  // What the host and the pages read.
  MutationQueue* worker() const noexcept { return worker_; }
  bool invalidated() const noexcept;
  bool local_only() const noexcept;
  bool retired() const noexcept;
  bool terminal_presentation() const noexcept { return terminal_presentation_; }
  const std::optional<std::string>& account_id() const noexcept;
  // Every account whose N state this controller may revoke.
  std::set<std::string> accounts() const;

  // ---- The approver and resume members ----
  bool register_approver_gate_issuer(std::shared_ptr<elvarin::pairing::ApproverGateIssuer> issuer);
  // Worker only.
  bool approver_available(const std::string& account);
  // Worker only.
  elvarin::pairing::PairingReadiness readiness(const std::string& account, elvarin::pairing::AccountProbe unlocked,
                                               elvarin::pairing::UserKeyLookup key_lookup, bool views_open);
  bool start_approver(const std::string& account, const elvarin::pairing::RelaySession& discovered,
                      RunIdentity run_identity = {});
  bool approver_busy() const;
  bool cancel_approver(const RunIdentity& run_identity);
  std::optional<elvarin::pairing::ApproverConfirmation> pending_approver_confirmation();
  ConfirmationResult confirm_approver(const elvarin::pairing::ApproverConfirmation& confirmation,
                                      const elvarin::pairing::GateTokenHandle& token);
  ConfirmationResult mismatch_approver();
  // The custody reconciliation thread, after a ready reconciliation.
  bool resume_after_reconcile(const std::string& account);
  std::shared_ptr<elvarin::pairing::ApproverGateIssuer> approver_issuer() const;
  std::map<std::string, elvarin::pairing::PairingEligibility> approver_refused_accounts() const;
  // ---- end of the approver and resume members ----

 public Q_SLOTS:
  // The timer's slot, and the approver page's retry.
  void advance();

 Q_SIGNALS:
  void state_changed(const QString& name);
  void code_ready(const QString& code);
  void fingerprint_ready(const QString& fingerprint);
  void installed();
  void failed(const QString& reason);
  void decision_pending_changed(bool pending);
  void poll_completed();
  void receipt_fenced();
  void receipt_confirmed();
  // Whole seconds; none hides the countdown.
  void remaining_changed(std::optional<double> seconds);
  void approver_update(const elvarin::ui::ApproverStatus& status);
  void approver_event(const elvarin::ui::RunIdentity& run, const QString& event, const QVariant& value);
  // Internal: the start-up scan's result, queued to the GUI thread.
  void scan_delivered(const QString& account, const elvarin::ui::PairingResumeEntries& candidates,
                      std::optional<std::int64_t> boundary, const QString& outcome);

 public:
  // The countdown's "nothing emitted yet", distinct from an emitted none.
  struct NotEmitted {
    friend bool operator==(NotEmitted, NotEmitted) = default;
  };

  // One run; text form "<PairingRun redacted>". Fields written on the
  // worker are read on the GUI thread only after the step's completion.
  struct Run {
    virtual ~Run() = default;
    virtual bool approver() const noexcept { return false; }

    std::string account;
    std::optional<std::int64_t> boundary;
    std::optional<std::uint64_t> token;         // the custody operation lease
    std::shared_ptr<SingleAttemptRelay> relay;  // N only
    std::optional<std::string> kid;
    bool compared = false;
    std::atomic<bool> stopped{false};
    bool installed = false;
    std::optional<std::string> reason;
    bool receipt_evidence = false;  // under the scan lock on the worker
    bool receipt_pending = false;   // under the scan lock on the worker
    std::optional<HostCredential> boundary_credential;
    bool baseline_notified = false;
    std::optional<bool> pending_decision;
    bool confirming = false;
    std::string origin = "ui";
    double started_at = 0;
    std::variant<NotEmitted, std::optional<double>> emitted_remaining_seconds = NotEmitted{};
    std::optional<double> display_monotonic_expires_at;

    // The ceremony is made on the worker while the GUI thread may ask it to
    // cancel, so it is handed over under a lock.
    std::shared_ptr<NewDeviceCeremony> session() const {
      std::lock_guard lock(ceremony_lock);
      return session_;
    }
    void set_session(std::shared_ptr<NewDeviceCeremony> session) {
      std::lock_guard lock(ceremony_lock);
      session_ = std::move(session);
    }

   protected:
    mutable std::mutex ceremony_lock;

   private:
    std::shared_ptr<NewDeviceCeremony> session_;  // N only
  };

  // ---- The approver run record ----
  struct ApproverRun final : Run {
    bool approver() const noexcept override { return true; }

    std::shared_ptr<elvarin::pairing::ApproverRelayClient> approver_relay;
    // Made on the worker while the GUI thread may ask it to stop, so it is
    // handed over under the run's ceremony lock.
    std::shared_ptr<ApproverCeremony> ceremony() const {
      std::lock_guard lock(ceremony_lock);
      return ceremony_;
    }
    void set_ceremony(std::shared_ptr<ApproverCeremony> ceremony) {
      std::lock_guard lock(ceremony_lock);
      ceremony_ = std::move(ceremony);
    }
    RunIdentity run_identity;
    std::shared_ptr<ApproverLease> lease;
    std::optional<std::string> state;
    std::optional<elvarin::pairing::ApproverConfirmation> confirmation;
    bool mismatch_pending = false;
    std::int64_t retry_attempt = 0;

   private:
    std::shared_ptr<ApproverCeremony> ceremony_;
  };

  // ---- The start-up resume scheduler (under the scan lock) ----
  struct ResumeScheduler {
    std::string scan_state = "idle";  // "idle", "running", "delivering"
    bool rescan = false;
    bool admission_reserved = false;
    std::optional<std::string> deferred_scan;
    PairingResumeEntries pending;
    std::set<PairingResumeEntry> in_flight;
    std::map<PairingResumeEntry, double> parked;   // key -> monotonic time
    std::map<PairingResumeEntry, double> backoff;  // key -> last delay, seconds
    std::set<PairingResumeEntry> parked_once;
    std::optional<PairingResumeEntry> active_resume_key;
    std::optional<std::pair<std::string, std::int64_t>> failed_scan_scope;
  };

  // What worker jobs share with the controller: the ports, the one-way
  // flags and the locked state. Outlives the controller while a job runs.
  struct Shared {
    PairingControllerPorts ports;
    PairingOperationGuard guard;
    std::atomic<bool> invalidated{false};
    std::atomic<bool> local_only{false};
    std::atomic<bool> retired{false};

    // A plain lock: the scheduler, and a resumed run's receipt flags.
    std::mutex scan_lock;
    ResumeScheduler scheduler;

    // The revocable accounts and the approver refusals.
    mutable std::mutex state_lock;
    std::set<std::string> accounts;
    std::map<std::string, elvarin::pairing::PairingEligibility> approver_refused_accounts;

    bool cleanup_pending() const noexcept;
    // None when absent or when the read fails.
    std::optional<std::int64_t> read_boundary() const noexcept;
    std::optional<HostCredential> read_credential() const noexcept;
    double now() const;
    void add_account(const std::string& account);
  };

 private:
  using RunPtr = std::shared_ptr<Run>;
  using ViewResult = std::optional<elvarin::pairing::new_device::PairingView>;

  // Fence, pacing and the end of a run.
  bool current(const RunPtr& run);
  // Takes the scan lock; the _locked form expects it held.
  bool retains_receipt(const Run& run) const;
  bool retains_receipt_locked(const Run& run) const;
  static void call_hook(const std::function<void()>& hook) noexcept;
  void fence_receipt(const RunPtr& run);
  void arm_timer();
  void stop_timer();
  void reset_interval() noexcept { interval_ms_ = 1000; }
  void release(const RunPtr& run);
  void finish(const RunPtr& run, const std::string& reason);
  void set_decision_pending(bool pending);
  void schedule_resume_drain();

  // New-device runs.
  bool start_run(const std::string& account, const std::optional<std::string>& session_id, const std::string& origin);
  bool submit_new_device(const RunPtr& run, std::function<ViewResult()> step, bool polling, bool confirming);
  void settle_new_device(const RunPtr& run, const ViewResult& view, double sample, bool confirming);
  void emit_countdown(const RunPtr& run, const elvarin::pairing::new_device::PairingView& view, double sample,
                      bool hidden);
  bool receipt_reconciling(const Run& run, const ViewResult& view) const;
  bool acknowledgement_out(const Run& run) const;
  void hand_over_install(const RunPtr& run);
  void apply_match(const RunPtr& run);
  void cancel_new_device(const RunPtr& run);
  void clean_up_ceremony(const RunPtr& run);

  // Retirement.
  void revoke_retained();
  void retire_for_account();
  void drain_worker(std::function<void()> on_drained);
  void begin_approver_cleanup(const std::string& account);

  // ---- The approver and resume members ----
  bool approver_can_start(const std::optional<std::string>& account) const;
  elvarin::pairing::PairingEligibility approver_readiness_probe(const std::string& account);
  bool submit_approver(const std::shared_ptr<ApproverRun>& run,
                       std::function<std::optional<elvarin::pairing::ApproverUpdate>()> step, bool ending);
  void settle_approver(const std::shared_ptr<ApproverRun>& run,
                       const std::optional<elvarin::pairing::ApproverUpdate>& update,
                       const std::optional<elvarin::pairing::ApproverConfirmation>& confirmation, double sample,
                       bool ending);
  void advance_approver(const std::shared_ptr<ApproverRun>& run);
  void cancel_approver_run(const std::shared_ptr<ApproverRun>& run);
  void invalidate_approver(const std::shared_ptr<ApproverRun>& run, bool local_only);
  void wipe_approver_account(const std::string& account);
  void emit_approver_event(const std::shared_ptr<ApproverRun>& run, const QString& event, const QVariant& value);
  // The scheduler.
  bool request_scan(const std::string& account, bool queued);
  void take_scan_result(const QString& account, const PairingResumeEntries& candidates,
                        std::optional<std::int64_t> boundary, const QString& outcome);
  void drain_resume_queue();
  bool resume_entry(const PairingResumeEntry& entry);
  void complete_resume_key(const std::optional<PairingResumeEntry>& key, bool retry);
  // The active resume key, taken from the scheduler (an installed N run
  // completes it itself).
  std::optional<PairingResumeEntry> take_active_resume_key();
  void park_run(const RunPtr& run);
  void clear_scheduler();
  // Whether a run exists or one of its steps is on the worker, asked from
  // any thread (another thread asks the GUI thread and waits for it).
  bool run_or_step_active() const;
  bool start_resumed_approver(const PairingResumeEntry& entry);
  void cancel_stale_session(const PairingResumeEntry& entry);
  void run_reserved_drain();
  // Arms the wake for the earliest parked entry still pending.
  void wake_for_parked();
  std::shared_ptr<ApproverRun> make_approver_run(const std::string& account, std::optional<std::int64_t> boundary,
                                                 RunIdentity run_identity);
  // The current run when it is an approver run that passes the fence.
  std::shared_ptr<ApproverRun> current_approver_run();
  // ---- end of the approver and resume members ----

  std::shared_ptr<Shared> shared_;
  MutationQueue* worker_ = nullptr;
  std::unique_ptr<PairingTimer> timer_;

  RunPtr run_;
  bool busy_ = false;
  bool decision_pending_ = false;
  int interval_ms_ = 1000;
  std::optional<std::string> last_state_;
  bool code_emitted_ = false;
  bool fingerprint_emitted_ = false;
  RunPtr receipt_fenced_run_;
  bool terminal_presentation_ = false;
  std::optional<std::string> presentation_reason_ = std::string("stopped");
  // (account, session) pairs already told "receipt_reconciliation".
  std::set<std::pair<std::string, std::string>> reconciliation_announced_;

  bool revocation_complete_ = false;
  bool sign_out_complete_ = false;
  bool signing_out_ = false;

  // ---- The approver and resume members ----
  mutable std::mutex approver_lock_;  // the issuer, registered on the GUI thread, read on the worker
  std::shared_ptr<elvarin::pairing::ApproverGateIssuer> approver_issuer_;
  std::set<std::string> approver_accounts_;
  // Wakes the drain when a parked resume entry falls due.
  std::unique_ptr<PairingTimer> parked_wake_;
  // ---- end of the approver and resume members ----
};

std::ostream& operator<<(std::ostream& out, const PairingController::Run& run);

}  // namespace elvarin::ui

Q_DECLARE_METATYPE(elvarin::ui::PairingResumeEntries)
Q_DECLARE_METATYPE(std::optional<std::int64_t>)
