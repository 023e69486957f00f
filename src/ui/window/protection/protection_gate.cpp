// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The protection gate: one budget per attempt, the background custody read,
// the verdict at the end of the budget, the status banner, the rechecks and
// the retry.
#include "ui/window/protection/protection_gate.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "app/custody_words_docx.h"
#include "core/thread_role.h"
#include "sealing/content_mode_provider.h"
#include "storage/meeting_store.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/protection/custody_sealing_services.h"
#include "ui/window/shell/sidebar.h"

namespace elvarin::ui {

using sealing::AdmissionResult;
using sealing::GateState;
using sealing::ProtectionDeadline;

namespace {

// Monotonic seconds, so a change to the wall clock cannot stretch or shorten a budget. The value
// only means something next to another reading of the same clock.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rounds down and stays between 1 and 2'000'000'000, so the result fits an int and is never a zero
// or negative timer. A target of 12.5 at 10.0 gives 2500, and a target already passed gives 1.
// Rounding down means a timer can fire a little before its target, which
// expire_protection_deadline allows for.
int milliseconds_until(double target, double now) {
  const double ms = std::floor((target - now) * 1000.0);
  // Written as a negated comparison so that a NaN also ends up here instead of reaching the cast.
  if (!(ms > 1.0)) return 1;
  return ms > 2'000'000'000.0 ? 2'000'000'000 : static_cast<int>(ms);
}

// CHECK_FAILED opens the gate too, but read_only() then reports it as read-only, so opening is not
// the same as allowing changes. PENDING keeps the gate shut.
bool opens(AdmissionResult admission) {
  return admission == AdmissionResult::WRITABLE || admission == AdmissionResult::READ_ONLY ||
         admission == AdmissionResult::CHECK_FAILED;
}

// Queued onto the GUI thread; dropped when the target has gone.
void post(QObject* target, std::function<void()> call) {
  // The target must be alive at the moment of the post, which is why deliver in start_custody_read
  // holds the relay mutex around this call. The call is queued and never waited for, so a worker
  // cannot block here on a GUI thread that is joining it.
  QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
}

}  // namespace

ProtectionGate::ProtectionGate(ProtectionGateOptions options)
    : options_(std::move(options)), relay_object_(std::make_unique<QObject>()) {
  // The same clock is handed to each ProtectionDeadline made here, so now() and the deadline's
  // expiry times can be compared.
  if (!options_.clock) options_.clock = steady_seconds;
  std::lock_guard lock(relay_->mutex);
  relay_->target = relay_object_.get();
}

// The custody threads must be joined before custody_reads_ is destroyed, because destroying a
// joinable std::thread terminates the program.
ProtectionGate::~ProtectionGate() { detach(); }

// Both pointers are borrowed. window_ has to be set before publish_currency(), which reads the
// account and generation through it.
void ProtectionGate::attach(MainWindow& window, ProtectionParts& parts) {
  window_ = &window;
  parts_ = &parts;
  publish_currency();
}

// The window goes: nothing posts to it again, the model stops at its next
// currency check, and the work that reads the window's services ends first.
void ProtectionGate::detach() {
  {
    // Closing the currency first lets a custody read that is still running give up at its next
    // check. The lock is released before the join below because that thread takes the same mutex.
    std::lock_guard lock(currency_->mutex);
    currency_->closed = true;
  }
  {
    // This is the mutex deliver holds while it posts, so a post either finishes before the target
    // is cleared or sees null and is dropped.
    std::lock_guard lock(relay_->mutex);
    relay_->target = nullptr;
  }
  if (model_) model_->close();
  if (view_) {
    // The wait is limited to 30 seconds for each thread, while the joins below have no limit.
    for (QThread* thread : view_->findChildren<QThread*>()) thread->wait(QDeadlineTimer(30'000));
  }
  // The read uses a plain pointer to the window's services, so it has to end before the window
  // does.
  for (std::thread& read : custody_reads_) {
    if (read.joinable()) read.join();
  }
  custody_reads_.clear();
}

// --- the attempt's identity ---

std::string ProtectionGate::account() const {
  // An empty string stands for both no window and no cache owner. Callers treat it as no account.
  if (!window_) return {};
  return window_->config().cache_owner_id.value_or(std::string());
}

std::uint64_t ProtectionGate::generation() const { return window_ ? window_->protection_generation() : 0; }

ProtectionOwner ProtectionGate::owner() const { return ProtectionOwner{account(), generation()}; }

// Having no window counts as shutting down, so a deferred slot that checks this first can use
// window_ afterwards without its own null check.
bool ProtectionGate::shutting_down() const { return !window_ || window_->shutdown_in_progress(); }

bool ProtectionGate::hard_blocked() const { return window_ && window_->hard_access_blocked(); }

bool ProtectionGate::restore_completed() { return parts_ && parts_->restore.restore_completed_for(owner()); }

double ProtectionGate::now() const { return options_.clock(); }

// Copies the owner into a shared record that worker threads can read under its mutex without
// touching the window. It has to run again after the account or generation changes, or workers go
// on comparing against the old values.
void ProtectionGate::publish_currency() {
  const ProtectionOwner current = owner();
  std::lock_guard lock(currency_->mutex);
  currency_->account = current.account;
  currency_->generation = current.generation;
}

// Without an injected single_shot, the relay object is the timer's context, so destroying that
// object cancels the slots still waiting.
void ProtectionGate::later(int ms, std::function<void()> slot) {
  if (options_.single_shot) {
    options_.single_shot(ms, std::move(slot));
    return;
  }
  QTimer::singleShot(ms, relay_object_.get(), std::move(slot));
}

// Pointer identity matters as well as account and generation: a retry installs a new deadline for
// the same account, and answers meant for the old one must not land on it.
bool ProtectionGate::attempt_current(const std::shared_ptr<ProtectionDeadline>& deadline, std::uint64_t attempt) const {
  return deadline && deadline == deadline_ && attempt == generation() && deadline->account_id == account();
}

// --- the verdict ---

std::optional<sealing::ProtectionRequirement> ProtectionGate::sealing_requirement() {
  const ProtectionOwner current = owner();
  return latch_.current(current.account, static_cast<std::int64_t>(current.generation));
}

// read_owner_ records the one owner for whom reading stays open. As the generation is part of the
// owner, raising it ends this admission unless read_owner_ is moved along, as
// retry_protection_load does.
bool ProtectionGate::reads_admitted() { return !account().empty() && read_owner_ == owner(); }

// The order of the checks decides the answer. Without a window, an account or a sign-in there is
// nothing to hold back, so the answer is WRITABLE. A sealing requirement then outranks the
// deadline, and a deadline from another account or generation counts as PENDING.
AdmissionResult ProtectionGate::admission() {
  if (!window_) return AdmissionResult::WRITABLE;
  publish_currency();
  const std::string current = account();
  if (current.empty() || !window_->authenticated()) return AdmissionResult::WRITABLE;
  if (sealing_requirement()) return AdmissionResult::READ_ONLY;
  if (!deadline_ || deadline_->account_id != current ||
      deadline_->generation != static_cast<std::int64_t>(generation())) {
    return AdmissionResult::PENDING;
  }
  const bool model_current = model_ && model_->account_id() == current;
  // Left empty, this leaves the answer to the deadline's own reckoning from the time, custody and
  // account age. It is filled only from a model that belongs to the current account.
  std::optional<AdmissionResult> resolved;
  if (model_current) {
    // A model that holds the gate comes first, so neither a writable fallback nor a resolved
    // deadline can open it early.
    if (model_->holds_gate()) {
      resolved = AdmissionResult::PENDING;
    } else if (deadline_->read_fallback == AdmissionResult::WRITABLE) {
      resolved = AdmissionResult::WRITABLE;
    } else if (deadline_->resolved) {
      resolved = model_->gate() == GateState::PROCEED              ? AdmissionResult::WRITABLE
                 : model_->gate() == GateState::READ_ONLY_FALLBACK ? AdmissionResult::READ_ONLY
                                                                   : AdmissionResult::PENDING;
    }
  }
  // An unknown answer counts as possibly new, because an empty optional differs from false. With
  // no answer and no cached meetings possibly_new is true; with no answer but readable meetings it
  // is false; a definite false gives false either way.
  const std::optional<bool> is_new = model_current ? model_->is_new_account() : deadline_->is_new_account;
  const bool possibly_new = is_new != false && !deadline_->readable_cached_meetings;
  return deadline_->admission(deadline_->clock(), possibly_new, deadline_->custody_kind, resolved);
}

// reads_admitted() is asked first so that a retry does not shut out someone who was already
// reading while the new verdict is PENDING.
bool ProtectionGate::gate_open() { return reads_admitted() || opens(admission()); }

// While reads are admitted, anything short of WRITABLE is read-only, PENDING included. After a
// retry that keeps reading, a PENDING verdict gives gate_open() true and read_only() true, so
// mutations_blocked() is true.
bool ProtectionGate::read_only() {
  const AdmissionResult verdict = admission();
  if (reads_admitted()) return verdict != AdmissionResult::WRITABLE;
  return verdict == AdmissionResult::READ_ONLY || verdict == AdmissionResult::CHECK_FAILED;
}

bool ProtectionGate::mutations_blocked() {
  try {
    return !gate_open() || read_only();
  } catch (...) {
    // If the state cannot be worked out, changes stay blocked.
    return true;
  }
}

// --- the attempt ---

std::shared_ptr<ProtectionDeadline> ProtectionGate::ensure_protection_deadline() {
  // Can be called repeatedly: within one account and generation it returns the existing deadline
  // and starts no second read or timer.
  const std::string current = account();
  const std::uint64_t attempt = generation();
  if (!deadline_ || deadline_->account_id != current) {
    deadline_ = std::make_shared<ProtectionDeadline>(current, options_.clock);
    marks_ = {};
  }
  // A new generation on the same account reuses the deadline object and leaves its expiry times
  // alone. Only the custody answer and the accepted generation are dropped, since they belonged to
  // the earlier attempt.
  if (deadline_->generation != static_cast<std::int64_t>(attempt)) {
    deadline_->generation = static_cast<std::int64_t>(attempt);
    deadline_->accepted_generation.reset();
    deadline_->custody_kind = sealing::WordsCustodyKind::UNREADABLE;
    start_custody_read(deadline_, attempt);
    // Two timers run for each attempt, one for the ordinary limit and one for the hard limit. Both
    // end in expire_protection_deadline, and a limit already passed still goes through a 1 ms
    // timer, not a direct call.
    arm_expiry(deadline_, attempt, false, milliseconds_until(deadline_->expires_at, deadline_->clock()));
    arm_expiry(deadline_, attempt, true, milliseconds_until(deadline_->hard_expires_at, deadline_->clock()));
  }
  return deadline_;
}

// Cached meetings, then words custody, read off the GUI thread; each answer
// lands on the deadline on the GUI thread and only while the attempt holds.
void ProtectionGate::start_custody_read(const std::shared_ptr<ProtectionDeadline>& deadline, std::uint64_t attempt) {
  if (!window_) return;
  // The shared pointer keeps the store alive for the thread. The services are held by plain
  // pointer and rely on detach() joining the thread first.
  std::shared_ptr<storage::MeetingStore> store = window_->meeting_store();
  CustodySealingActions* services = &window_->protection_services();
  const std::string account_id = deadline->account_id;
  // A weak pointer, so a slow read does not keep a replaced deadline alive.
  std::weak_ptr<ProtectionDeadline> weak = deadline;
  // Captures the shared currency record and not the gate, so the worker can call it without
  // reading GUI state.
  auto still_current = [currency = currency_, account_id, attempt] {
    std::lock_guard lock(currency->mutex);
    return !currency->closed && currency->account == account_id && currency->generation == attempt;
  };
  auto deliver = [relay = relay_, this, weak, attempt](std::function<void(ProtectionDeadline&)> store_answer) {
    std::lock_guard lock(relay->mutex);
    if (relay->target == nullptr) return;
    // The attempt is checked again when the queued call runs, because it may have changed after
    // the worker's own check. The gate's members are touched only inside this queued call.
    post(relay->target, [this, weak, attempt, store_answer = std::move(store_answer)] {
      const std::shared_ptr<ProtectionDeadline> current = weak.lock();
      if (attempt_current(current, attempt)) store_answer(*current);
    });
  };
  custody_reads_.emplace_back([store, services, account_id, still_current, deliver] {
    core::ThreadRole::set_current("elvarin-protection-custody");
    bool readable = false;
    try {
      // A missing store, an empty list and a failed listing all count as no readable meetings.
      readable = store && !store->list().empty();
    } catch (...) {
      readable = false;
    }
    if (!still_current()) return;
    // Delivered on its own, so the meetings answer can count towards a verdict while the custody
    // read is still running.
    deliver([readable](ProtectionDeadline& target) { target.readable_cached_meetings = readable; });
    sealing::WordsCustodyKind kind = sealing::WordsCustodyKind::UNREADABLE;
    try {
      kind = services->words_custody(account_id).kind;
    } catch (...) {
      kind = sealing::WordsCustodyKind::UNREADABLE;
    }
    if (!still_current()) return;
    deliver([kind](ProtectionDeadline& target) { target.custody_kind = kind; });
  });
}

void ProtectionGate::arm_expiry(const std::shared_ptr<ProtectionDeadline>& deadline, std::uint64_t attempt, bool hard,
                                int ms) {
  // The timer holds only a weak pointer, so one armed for a discarded deadline finds nothing to
  // expire.
  std::weak_ptr<ProtectionDeadline> weak = deadline;
  later(ms, [this, weak, attempt, hard] {
    if (const std::shared_ptr<ProtectionDeadline> current = weak.lock())
      expire_protection_deadline(current, attempt, hard);
  });
}

void ProtectionGate::expire_protection_deadline(const std::shared_ptr<ProtectionDeadline>& deadline,
                                                std::uint64_t attempt, bool hard) {
  if (!attempt_current(deadline, attempt) || shutting_down()) return;
  const std::optional<sealing::ProtectionRequirement> requirement = sealing_requirement();
  // With a requirement in force, the expiry goes on only when an enrollment key is set.
  if (requirement && !sealing_enrollment_key_) return;
  const double target = hard ? deadline->hard_expires_at : deadline->expires_at;
  const double at = deadline->clock();
  // Covers a timer that fired early. The extra millisecond makes up for the rounding down: a
  // target of 10.0 seen at 9.9975 gives 2, so the timer is set again for 3 ms.
  if (at < target) {
    arm_expiry(deadline, attempt, hard, std::max(1, milliseconds_until(target, at) + 1));
    return;
  }
  AdmissionResult verdict = AdmissionResult::PENDING;
  // admission() would answer READ_ONLY at once under a requirement, so the model, or the deadline
  // when there is no model, is asked directly.
  if (requirement) {
    verdict = model_ ? model_->admission_result()
                     : deadline->admission(at, deadline->is_new_account != false && !deadline->readable_cached_meetings,
                                           deadline->custody_kind);
  } else {
    verdict = admission();
  }
  if (deadline->resolved && verdict != AdmissionResult::CHECK_FAILED) return;
  if (verdict == AdmissionResult::PENDING) {
    // After the ordinary limit, an undecided verdict is looked at again every 250 ms until the
    // deadline resolves or the model holds the gate. The hard timer does not start a second
    // series.
    if (!hard && !deadline->resolved && !(model_ && model_->holds_gate())) {
      std::weak_ptr<ProtectionDeadline> weak = deadline;
      later(250, [this, weak, attempt] {
        if (const std::shared_ptr<ProtectionDeadline> current = weak.lock())
          expire_protection_deadline(current, attempt, false);
      });
    }
    return;
  }
  // Several timers can reach the same verdict. Each is presented once in a row, so pages and
  // banners are not redone on every poll.
  if (marks_.presented == verdict) return;
  marks_.presented = verdict;
  if (verdict == AdmissionResult::WRITABLE || verdict == AdmissionResult::CHECK_FAILED) {
    key_waiting_.reset();
    if (model_) {
      // The model is closed but model_ is kept, because the branches below still read its page
      // data and load state.
      model_->close();
      if (view_) view_->clear_account_content();
      forget_prepared();
    }
  }
  readonly_ = verdict != AdmissionResult::WRITABLE;
  if (verdict == AdmissionResult::CHECK_FAILED) {
    if (model_) {
      // Set before the paint below, since page_model() builds the page from this model.
      model_->set_gate(GateState::READ_ONLY_FALLBACK);
      model_->set_reason(sealing::GateFailure::CHECK_FAILED);
    }
    ensure_page(*window_);
    view_->paint(model_ ? std::optional<FirstRunPageModel>(page_model(*model_)) : std::nullopt, nullptr, {}, false,
                 sealing::GateFailure::CHECK_FAILED);
    protection_status_banner(QStringLiteral("Check your connection, then try again."));
    // The full page comes up only the first time the failure is presented. A retry resets marks_,
    // so a new attempt can show it again.
    if (!std::exchange(marks_.failure_presented, true)) show_protection_page();
  } else if (verdict == AdmissionResult::READ_ONLY) {
    protection_status_banner(QString::fromUtf8(CHECKING_BANNER.data(), static_cast<int>(CHECKING_BANNER.size())));
    show_pending_page();
  } else {
    // The verdict is writable here, but when the load was unreadable and custody is FULL the
    // banner carries an advisory instead of being hidden.
    const auto* load = model_ ? std::get_if<sealing::FirstRunLoadState>(&model_->load_state()) : nullptr;
    if (load && *load == sealing::FirstRunLoadState::UNREADABLE &&
        deadline->custody_kind == sealing::WordsCustodyKind::FULL) {
      protection_status_banner(
          QString::fromUtf8(CONFIRMATION_ADVISORY.data(), static_cast<int>(CONFIRMATION_ADVISORY.size())));
    } else if (QPushButton* banner = window_->protection_banner()) {
      banner->hide();
    }
    show_pending_page();
  }
  window_->sync_auth_state();
  // Starts at most one recheck for each set of marks. Its earliest time is now, so the drain that
  // follows may run it straight away.
  if ((verdict == AdmissionResult::WRITABLE || verdict == AdmissionResult::CHECK_FAILED) &&
      !std::exchange(marks_.discovery_started, true)) {
    discovery_pending_ = Discovery{ProtectionOwner{deadline->account_id, attempt}, now()};
    drain_protection_discovery();
  }
  if (verdict == AdmissionResult::WRITABLE) schedule_opened_work(true);
}

// --- the banner ---

void ProtectionGate::protection_status_banner(const QString& text, bool resume) {
  if (!window_) return;
  // While a requirement is in force its own banner takes the place of whatever text the caller
  // passed.
  if (sealing_requirement()) {
    show_sealing_banner();
    return;
  }
  QPushButton* banner = window_->protection_banner();
  if (!banner) return;
  const QString action = resume ? QString::fromUtf8(REVEAL_COPY.data(), static_cast<int>(REVEAL_COPY.size()))
                                : QStringLiteral("Try again");
  banner->setText(text + QLatin1Char('\n') + action);
  banner->setEnabled(true);
  // The banner button is reused, so every earlier click handler is removed first. Otherwise one
  // click would run the old action as well as the new one.
  QObject::disconnect(banner, &QPushButton::clicked, nullptr, nullptr);
  QObject::connect(banner, &QPushButton::clicked, relay_object_.get(),
                   [this, attempt = owner(), deadline = std::weak_ptr<ProtectionDeadline>(deadline_), resume] {
                     // A click on a banner left from an earlier owner or deadline does nothing.
                     if (shutting_down() || owner() != attempt || deadline.lock() != deadline_) return;
                     if (resume) {
                       parts_->status.resume_words_verification();
                     } else {
                       (void)retry_protection_load();
                     }
                   });
  banner->show();
}

// --- retry ---

bool ProtectionGate::retry_protection_load() {
  if (shutting_down() || hard_blocked()) return false;
  const std::optional<sealing::ProtectionRequirement> requirement = sealing_requirement();
  // A retry cannot satisfy this requirement, so it is presented again and the current attempt
  // stays as it is.
  if (requirement == sealing::ProtectionRequirement::UPDATE_REQUIRED) {
    present_sealing_requirement();
    return false;
  }
  const std::string current = account();
  std::shared_ptr<ProtectionDeadline> previous =
      deadline_ ? deadline_ : std::make_shared<ProtectionDeadline>(current, options_.clock);
  // This copy keeps the model alive past close_model(), because its is_new_account() is read
  // further down.
  const std::shared_ptr<sealing::FirstRunProtection> model = model_;
  // Has to be worked out before the generation is raised. With read_owner_ at generation 4,
  // raising to 5 makes reads_admitted() false until read_owner_ is moved to the next owner below.
  const bool keep_reading = reads_admitted() || previous->read_fallback == AdmissionResult::READ_ONLY;
  window_->raise_protection_generation();
  publish_currency();
  const ProtectionOwner next_owner = owner();
  if (keep_reading) read_owner_ = next_owner;
  // The requirement is observed again under the new generation, since sealing_requirement() asks
  // the latch with the live one. An enrollment key that was set moves along too.
  if (requirement) {
    (void)latch_.observe(next_owner.account, static_cast<std::int64_t>(next_owner.generation), std::nullopt,
                         sealing::ProtectionKey{next_owner.account, static_cast<std::int64_t>(next_owner.generation)});
    if (sealing_enrollment_key_) sealing_enrollment_key_ = next_owner;
  }
  readonly_ = keep_reading;
  close_model();
  key_waiting_.reset();
  discovery_pending_.reset();
  checked_.reset();
  auto next = std::make_shared<ProtectionDeadline>(current, previous->clock);
  // Carries over what is known about the account: true under a requirement, else the old model's
  // answer, else the previous deadline's.
  next->is_new_account = requirement ? std::optional<bool>(true)
                         : model     ? model->is_new_account()
                                     : previous->is_new_account;
  // Replacing the pointer makes every timer, click and queued answer of the old attempt fail its
  // identity check. Clearing marks_ lets the same verdict be presented again.
  deadline_ = std::move(next);
  marks_ = {};
  forget_prepared();
  if (view_) view_->clear_account_content();
  ensure_protection_deadline();
  window_->sync_auth_state();
  return dispatch_protection("refresh");
}

// --- rechecks after the budget ---

void ProtectionGate::queue_protection_discovery() {
  if (shutting_down()) return;
  const ProtectionOwner current = owner();
  // Rechecks are bounded: none while discovery_owner_ names another owner, none once
  // discovery_attempts_ reaches 3, and no second one while one is pending.
  if (discovery_owner_ && *discovery_owner_ != current) return;
  if (discovery_owner_ && discovery_attempts_ >= 3) return;
  if (discovery_pending_) return;
  discovery_pending_ = Discovery{current, now() + 1.0};
  // One millisecond longer than the 1.0 s in not_before, so the drain does not find itself
  // slightly too early.
  later(1001, [this, current] {
    if (discovery_pending_ && discovery_pending_->owner == current) drain_protection_discovery();
  });
}

void ProtectionGate::drain_protection_discovery() {
  if (!discovery_pending_) return;
  // A recheck queued for another owner is dropped, whereas one that is merely not ready stays
  // pending below.
  if (shutting_down() || discovery_pending_->owner != owner()) {
    discovery_pending_.reset();
    return;
  }
  // Keeps the recheck pending. Another call comes when the view reports its worker drained or when
  // the gate is refreshed.
  if (!deadline_ || now() < discovery_pending_->not_before || hard_blocked() ||
      (view_ && (view_->busy() || view_->has_running_threads())) || key_waiting_) {
    return;
  }
  // A restore from words is under way at this gate, so the recheck is discarded instead of being
  // dispatched over it.
  if (model_ && model_->gate() == GateState::RESTORE_FROM_WORDS) {
    discovery_pending_.reset();
    return;
  }
  (void)dispatch_protection("refresh");
}

// --- the automatic recheck ---

bool ProtectionGate::authoritative_settled() {
  const std::string current = account();
  sealing::ContentModeProvider& provider = window_->content_mode();
  // Either a settled read or a SEALED answer for this same account is enough. An exception counts
  // as not settled.
  try {
    if (provider.authoritative_read_settled(current)) return true;
    const sealing::ContentModeAnswer answer = provider.answer();
    return answer.account_id && content_mode::same_account(answer.account_id, current) &&
           answer.mode == sealing::ContentMode::SEALED;
  } catch (...) {
    return false;
  }
}

void ProtectionGate::refresh() { refresh_protection_gate(); }

void ProtectionGate::refresh_protection_gate() {
  if (!window_ || !window_->stack()) return;
  if ((sealing_requirement() && !sealing_enrollment_key_) || shutting_down() || hard_blocked() || account().empty() ||
      !window_->authenticated()) {
    return;
  }
  ensure_protection_deadline();
  // A pending recheck takes this refresh's turn, so the two do not both dispatch.
  if (discovery_pending_) {
    drain_protection_discovery();
    return;
  }
  // A refresh with the same four inputs as the last successful one dispatches nothing. checked_ is
  // stored only when the dispatch returns true, so a refused one is tried again at the next
  // refresh.
  const Checked inputs{account(), authoritative_settled(), admission(), restore_completed()};
  if (checked_ != inputs && dispatch_protection("refresh")) checked_ = inputs;
}

// --- pages ---

int ProtectionGate::ensure_page(MainWindow& window) {
  // Built on first use and then kept, so the signals are connected once and the page index stays
  // the same.
  if (!view_) {
    auto* view = new FirstRunProtectionView(QStringLiteral("Sign out"), QStringLiteral("Continue"));
    view_ = view;
    QObject* context = relay_object_.get();
    QObject::connect(view, &FirstRunProtectionView::action_requested, context, [this](const QString& action) {
      // A retry starts a whole new attempt with a new budget, while other actions are dispatched
      // within the current one.
      if (action == QStringLiteral("retry")) {
        (void)retry_protection_load();
      } else {
        (void)dispatch_protection(action.toStdString());
      }
    });
    QObject::connect(view, &FirstRunProtectionView::sign_out_requested, context, [this] {
      if (window_) window_->access_gate().sign_out_from_gate();
    });
    QObject::connect(view, &FirstRunProtectionView::save_words_requested, context, [this] { save_words(); });
    QObject::connect(view, &FirstRunProtectionView::result_ready, context,
                     [this](const FirstRunJobResult& result) { accept_protection_result(result); });
    // Picks up a recheck that was held back while the view was busy.
    QObject::connect(view, &FirstRunProtectionView::worker_drained, context, [this] { drain_protection_discovery(); });
    page_index_ = window.stack()->addWidget(view);
  }
  return page_index_;
}

void ProtectionGate::show_pending_page() {
  if (window_) window_->show_page(window_->pending_page());
}

void ProtectionGate::show_protection_page() {
  if (!window_) return;
  window_->show_page(ensure_page(*window_));
}

void ProtectionGate::save_words() {
  if (!view_ || !window_) return;
  // The chooser is made once and kept in options_, because the request carries only a plain
  // pointer to it.
  if (!options_.words_chooser) options_.words_chooser = desktop_words_file_chooser(false);
  WordsSaveRequest request;
  request.chooser = options_.words_chooser.get();
  request.options = options_.words_file_options ? *options_.words_file_options : app::default_words_file_options();
  request.folder = options_.words_folder ? *options_.words_folder : default_words_folder();
  // Lets the save notice that the owner or words_exposure_ has changed since it began.
  request.still_current = [this, attempt = owner(), exposure = words_exposure_] {
    return !shutting_down() && owner() == attempt && words_exposure_ == exposure;
  };
  (void)save_first_run_words(view_, request);
}

// --- deferred work ---

void ProtectionGate::schedule_opened_work(bool with_sync) {
  // Read now and not when the slot runs, so the choice reflects the restore state at the time of
  // scheduling. A completed restore turns the sync off.
  const bool reserved = parts_ && parts_->restore.restore_completed_for(owner());
  later(0, [this, attempt = owner(), deadline = std::weak_ptr<ProtectionDeadline>(deadline_), with_sync, reserved] {
    if (shutting_down() || owner() != attempt || deadline.lock() != deadline_) return;
    window_->start_gate_opened_work(with_sync && !reserved);
  });
}

void ProtectionGate::schedule_gate_refresh() {
  // Put off to a later turn of the event loop, and tied to the owner only, so a replaced deadline
  // does not cancel it.
  later(0, [this, attempt = owner()] {
    if (!shutting_down() && owner() == attempt) refresh_protection_gate();
  });
}

void ProtectionGate::close_model() {
  // Closed before the reference is dropped, because others may still share the model and must find
  // it closed.
  if (model_) model_->close();
  model_.reset();
}

sealing::FirstRunCollaborators ProtectionGate::collaborators(const std::string& account_id,
                                                             const std::shared_ptr<ProtectionDeadline>& deadline,
                                                             std::shared_ptr<api::ElvarinClient> client) const {
  sealing::FirstRunCollaborators collaborators;
  // The window's own services; the window waits for every job before they go.
  collaborators.services =
      std::shared_ptr<sealing::FirstRunServices>(&window_->protection_services(), [](sealing::FirstRunServices*) {});
  collaborators.client_provider = [client] { return client; };
  collaborators.store = std::make_shared<sealing::FirstRunStore>(window_->app_vault());
  // Answers from the shared currency record under its mutex, not from the window. It returns
  // nothing once the gate is detached or the account or generation has moved on.
  collaborators.current_account = [currency = currency_, account_id,
                                   attempt = generation()]() -> std::optional<std::string> {
    std::lock_guard lock(currency->mutex);
    if (currency->closed || currency->account != account_id || currency->generation != attempt) return std::nullopt;
    return account_id;
  };
  // The model and the gate share this one deadline, so what either records on it is seen by both.
  collaborators.deadline = deadline;
  return collaborators;
}

// --- the part's other hooks ---

void ProtectionGate::reset_key_status() {
  key_waiting_.reset();
  key_cleared_.reset();
}

void ProtectionGate::cover_words() {
  if (view_) view_->set_covered(true);
  if (notice_view_) notice_view_->set_covered(true);
}

void ProtectionGate::uncover_words() {
  // A minimized window keeps its words covered.
  if (window_ && window_->isMinimized()) return;
  if (view_) view_->set_covered(false);
  if (notice_view_) notice_view_->set_covered(false);
}

void ProtectionGate::clear_account_content() {
  // Published first, so workers serving an account that has just changed fail their currency check
  // before its state is dropped.
  publish_currency();
  // A fresh latch, so a requirement held for one account is not carried to the next.
  latch_ = sealing::SealingRefusalLatch();
  sealing_presented_.reset();
  sealing_enrollment_key_.reset();
  read_owner_.reset();
  hide_sealing_notice();
  if (notice_view_) notice_view_->clear_account_content();
  close_model();
  checked_.reset();
  // Timers and queued answers compare against deadline_, so clearing it turns any that are still
  // waiting into no-ops.
  deadline_.reset();
  marks_ = {};
  discovery_pending_.reset();
  discovery_owner_.reset();
  discovery_attempts_ = 0;
  key_waiting_.reset();
  key_cleared_.reset();
  result_owner_.reset();
  readonly_ = false;
  forget_prepared();
  if (view_) view_->clear_account_content();
  if (window_ && window_->protection_banner()) window_->protection_banner()->hide();
}

std::unique_ptr<ProtectionGatePart> make_protection_gate_part(ProtectionGateOptions options) {
  return std::make_unique<ProtectionGate>(std::move(options));
}

std::unique_ptr<ProtectionGatePart> make_protection_gate_part() { return std::make_unique<ProtectionGate>(); }

}  // namespace elvarin::ui
