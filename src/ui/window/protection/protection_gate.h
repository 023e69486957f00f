// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/json/json.h"
#include "custody/enrolment.h"
#include "custody/recovery_words_file.h"
#include "custody/spare_key_outcome.h"
#include "sealing/first_run_protection.h"
#include "sealing/sealing_refusal_latch.h"
#include "ui/protection/first_run_protection_view.h"
#include "ui/protection/first_run_words_saver.h"
#include "ui/window/protection/protection_parts.h"

class QDialog;

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

class WordsEnrolment;

// What the tests change about the protection gate.
struct ProtectionGateOptions {
  // Monotonic seconds of every attempt's budget; null: the steady clock.
  std::function<double()> clock;
  // Runs `slot` once after `ms` on the GUI thread; null: a single-shot
  // QTimer. The gate fences every slot by its attempt itself.
  std::function<void(int ms, std::function<void()> slot)> single_shot;
  // Where the words file goes; null: the desktop's save dialog.
  std::shared_ptr<WordsFileChooser> words_chooser;
  // None: the application's Word form and save record.
  std::optional<custody::WordsFileOptions> words_file_options;
  // None: the Desktop, else the home folder.
  std::optional<std::filesystem::path> words_folder;
};

std::unique_ptr<ProtectionGatePart> make_protection_gate_part(ProtectionGateOptions options);

// The last result of a protection job.
using ProtectionOutcome =
    std::variant<std::monostate, bool, sealing::WordsResume, sealing::CheckingReason, sealing::AcknowledgeOutcome,
                 custody::EnrolmentOutcome, custody::RevealOutcome, sealing::SealingActions, custody::SpareKeyOutcome>;

// What one job on the protection page's worker hands back.
struct ProtectionJobResult {
  std::uint64_t generation = 0;
  std::string account;
  std::shared_ptr<sealing::FirstRunProtection> model;
  // The words the job prepared: a created key awaiting confirmation, or
  // the words of full custody. Never both.
  std::shared_ptr<WordsEnrolment> enrolment;
  std::shared_ptr<custody::RevealedFull> revealed;
  ProtectionOutcome outcome;
  std::string tag;
  std::optional<std::uint64_t> exposure;
  bool advisory = false;
};

// The protection gate of a signed-in account: one budget per protection
// attempt, the background read of cached meetings and words custody, the
// verdict when the budget ends, the status banner, at most three rechecks;
// the protection actions run on the first-run page's worker and their
// results; and the server's sealing refusals, latched per attempt, with
// their banner and notice. GUI thread, except the custody read and the
// jobs, which touch only what they captured.
class ProtectionGate final : public ProtectionGatePart {
 public:
  explicit ProtectionGate(ProtectionGateOptions options = {});
  ~ProtectionGate() override;

  // --- the part ---
  void attach(MainWindow& window, ProtectionParts& parts) override;
  bool gate_open() override;
  void refresh() override;
  int ensure_page(MainWindow& window) override;
  void retry() override { (void)retry_protection_load(); }
  bool mutations_blocked() override;
  bool sealing_refusal_latched() override { return sealing_requirement().has_value(); }
  void reset_key_status() override;
  void cover_words() override;
  void uncover_words() override;
  void bind_client(api::ElvarinClient& client) override;
  void key_status_settled(const std::string& account_or_empty, std::uint64_t flight) override;
  void clear_account_content() override;
  void detach() override;
  bool restore_gate_for(const ProtectionOwner& owner) override;
  bool words_reveal_ready() override;
  void paint_words_reveal_failed(bool managed_gate) override;
  void paint_words_hidden() override;
  void reveal_authorized(std::shared_ptr<const RevealToken> token) override;

  // --- the gate ---
  sealing::AdmissionResult admission();
  bool read_only();
  bool reads_admitted();
  std::optional<sealing::ProtectionRequirement> sealing_requirement();
  bool retry_protection_load();

  // --- the actions ---
  bool dispatch_protection(std::string_view action, bool key_status_ready = false);
  void accept_protection_result(const FirstRunJobResult& result);

  // --- the sealing refusals (queued from the client's hooks) ---
  void on_sealing_refusal(const std::string& account, std::uint64_t generation,
                          const std::optional<std::string>& reason);
  void on_sealing_mode(const std::string& account, std::uint64_t generation, const core::json::Value& record);

  // What tests and the window read.
  FirstRunProtectionView* protection_view() const noexcept { return view_; }
  int protection_page() const noexcept { return page_index_; }
  QDialog* sealing_notice() const noexcept { return notice_; }
  FirstRunProtectionView* sealing_notice_view() const noexcept { return notice_view_; }
  const sealing::FirstRunProtection* model() const noexcept { return model_.get(); }
  std::shared_ptr<sealing::ProtectionDeadline> deadline() const noexcept { return deadline_; }
  // Rechecks after the budget of the current attempt.
  int rechecks_dispatched() const { return discovery_owner_ == owner() ? discovery_attempts_ : 0; }

 private:
  struct Marks {
    std::optional<sealing::AdmissionResult> presented;
    bool failure_presented = false;
    bool discovery_started = false;
  };
  struct Discovery {
    ProtectionOwner owner;
    double not_before = 0;
  };
  struct KeyWait {
    ProtectionOwner owner;
    std::string action;
  };
  // What the jobs and the custody read ask on their threads.
  struct Currency {
    std::mutex mutex;
    std::string account;
    std::uint64_t generation = 0;
    bool closed = false;
  };
  // Carries the client's hooks and the custody read back to the GUI thread.
  struct Relay {
    std::mutex mutex;
    QObject* target = nullptr;
  };

  // The gate (protection_gate.cpp).
  std::string account() const;
  std::uint64_t generation() const;
  ProtectionOwner owner() const;
  bool shutting_down() const;
  bool hard_blocked() const;
  // The restore screen completed a verified restore for the current owner.
  bool restore_completed();
  void publish_currency();
  void later(int ms, std::function<void()> slot);
  double now() const;
  std::shared_ptr<sealing::ProtectionDeadline> ensure_protection_deadline();
  void start_custody_read(const std::shared_ptr<sealing::ProtectionDeadline>& deadline, std::uint64_t generation);
  void arm_expiry(const std::shared_ptr<sealing::ProtectionDeadline>& deadline, std::uint64_t generation, bool hard,
                  int ms);
  void expire_protection_deadline(const std::shared_ptr<sealing::ProtectionDeadline>& deadline,
                                  std::uint64_t generation, bool hard);
  bool attempt_current(const std::shared_ptr<sealing::ProtectionDeadline>& deadline, std::uint64_t generation) const;
  void protection_status_banner(const QString& text, bool resume = false);
  void queue_protection_discovery();
  void drain_protection_discovery();
  void refresh_protection_gate();
  bool authoritative_settled();
  void show_pending_page();
  void show_protection_page();
  void schedule_opened_work(bool with_sync);
  void schedule_gate_refresh();
  void close_model();
  void save_words();
  sealing::FirstRunCollaborators collaborators(const std::string& account,
                                               const std::shared_ptr<sealing::ProtectionDeadline>& deadline,
                                               std::shared_ptr<api::ElvarinClient> client) const;

  // The actions (protection_actions.cpp).
  void paint_result(const ProtectionJobResult& result, const PendingWords& words);
  void route_after(const ProtectionJobResult& result);
  HiddenReason hidden_reason() const;
  PendingWords pending_words() const;
  void forget_prepared();

  // The sealing refusals (sealing_refusals.cpp).
  void show_sealing_banner();
  void present_sealing_requirement();
  void show_sealing_notice(sealing::ProtectionRequirement requirement);
  void hide_sealing_notice();
  void enable_sidebar();

  ProtectionGateOptions options_;
  QPointer<MainWindow> window_;
  ProtectionParts* parts_ = nullptr;
  std::shared_ptr<Currency> currency_ = std::make_shared<Currency>();
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  std::unique_ptr<QObject> relay_object_;
  std::vector<std::thread> custody_reads_;

  // The gate's state.
  std::shared_ptr<sealing::ProtectionDeadline> deadline_;
  Marks marks_;
  std::shared_ptr<sealing::FirstRunProtection> model_;
  QPointer<FirstRunProtectionView> view_;
  // Set only while an owner-verified reveal is being dispatched.
  bool reveal_verified_ = false;
  int page_index_ = -1;
  bool view_on_retry_ = false;
  std::optional<ProtectionOwner> read_owner_;
  bool readonly_ = false;
  struct Checked {
    std::string account;
    bool settled = false;
    sealing::AdmissionResult admission = sealing::AdmissionResult::PENDING;
    // A verified restore changes nothing else the check reads, yet it is
    // what lets the held gate open.
    bool restored = false;
    bool operator==(const Checked&) const = default;
  };
  std::optional<Checked> checked_;
  std::optional<Discovery> discovery_pending_;
  std::optional<ProtectionOwner> discovery_owner_;
  int discovery_attempts_ = 0;
  std::optional<KeyWait> key_waiting_;
  std::optional<ProtectionOwner> key_cleared_;
  std::optional<ProtectionOwner> result_owner_;
  // The words on the page and what they belong to.
  std::shared_ptr<WordsEnrolment> prepared_enrolment_;
  std::shared_ptr<custody::RevealedFull> prepared_revealed_;
  std::uint64_t words_exposure_ = 0;
  std::optional<HiddenReason> words_hidden_reason_;

  // The sealing requirement.
  sealing::SealingRefusalLatch latch_;
  std::optional<ProtectionOwner> sealing_presented_;
  std::optional<ProtectionOwner> sealing_enrollment_key_;
  QPointer<QDialog> notice_;
  QPointer<FirstRunProtectionView> notice_view_;
  // The client the hooks were installed on and its own observer.
  const api::ElvarinClient* hooked_client_ = nullptr;
  std::optional<ProtectionOwner> hooked_owner_;
  std::function<void(const core::json::Value&)> pre_binding_observer_;
};

}  // namespace elvarin::ui
