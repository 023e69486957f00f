// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The restore screen's entry and its runners: open, submit, retry and the
// switch to pairing.
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QStackedWidget>
#include <QTimer>
#include <utility>

#include "pairing/readiness.h"
#include "ui/protection/custody_restore_view.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/protection/custody_restore_part.h"
#include "ui/window/protection/key_status_refresh.h"

namespace elvarin::ui {
namespace {

using custody::RestorationOutcome;
using custody::RestorationRefusal;
using custody::RestorationState;
using custody::RestorePath;

// Builds the restore screen for the current account and protection generation, and gives it
// runners that lead to the restore flight. Each screen built gets one shared Entry, captured by
// its runners, outcome callbacks and chooser callbacks; these compare it with the window's state
// and the current view, so a late answer does not paint a newer screen. Open and submit wait for a
// fresh key reading, and a retry first has the key status read again. Pairing is recommended from
// a readiness answer that is valid only while the chooser stays shown.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Tells of the chooser's showing and hiding; never consumes an event. A
// child of the view, so it and its connections end with the view.
class ChooserWatch final : public QObject {
 public:
  ChooserWatch(QObject* parent, std::function<void(bool shown)> changed)
      : QObject(parent), changed_(std::move(changed)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // An event filter runs before the chooser handles the event itself, so the callback sees the
    // change first.
    if (event->type() == QEvent::Show) changed_(true);
    if (event->type() == QEvent::Hide) changed_(false);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(bool)> changed_;
};

}  // namespace

// The account alone is not enough: an entry made at generation 4 is stale once the window reports
// 5, even if the same account is still of record.
bool CustodyRestore::entry_current(const Entry& entry) const {
  return window_ && window_->config().cache_owner_id == std::optional<std::string>(entry.of_record) &&
         window_->protection_generation() == entry.generation;
}

void CustodyRestore::open_custody_restore() {
  if (!window_ || !anchor_ || !window_->stack() || !parts_) return;
  auto entry = std::make_shared<Entry>();
  entry->of_record = window_->config().cache_owner_id.value_or(std::string());
  entry->generation = window_->protection_generation();
  const ProtectionOwner owner = entry->owner();
  // Fixed for the life of this entry. A gate that opens later does not turn a blocking screen into
  // a settings one; pairing_recommended is where the gate is asked again.
  entry->blocking = !blank(entry->of_record) && parts_->gate.restore_gate_for(owner);
  // For an owner whose restore is already complete, this keeps outcome_wrapper from arming another
  // verification when an open answers RESTORED.
  entry->completing = completed_ == owner;
  entry->pairing_configured = window_->authenticated();

  // The owner's blocking screen keeps its flight, refusal and attempt count.
  if ((entry->blocking || entry->completing) && owner_ == owner && view_) {
    show_restore_page();
    return;
  }
  ensure_restore_page();
  if (!restore_container_) return;
  evidence_.reset();

  // The runners reach this part only while it is attached (detach shuts
  // the screen down first).
  CustodyRestoreOptions options;
  options.submit_runner = [this, entry](security::SecureBytes phrase, RestoreCompletion done) {
    if (anchor_) run_submit(entry, std::move(phrase), std::move(done));
  };
  options.open_runner = [this, entry](RestoreCompletion done) {
    if (anchor_) run_open(entry, std::move(done));
  };
  if (entry->blocking) {
    options.retry_runner = [this, entry](RestoreCompletion done) {
      if (anchor_) run_retry(entry, std::move(done));
    };
  }
  if (entry->pairing_configured) {
    options.pairing_handler = [this, entry] {
      if (anchor_) run_pairing(entry);
    };
  }
  options.pairing_recommended = [this, entry] { return anchor_ && pairing_recommended(entry); };
  options.blocking = entry->blocking;
  auto* view = new CustodyRestoreView(std::move(options), restore_container_);
  // The runners captured the entry before the view existed; from here on they can compare its view
  // with view_.
  entry->view = view;

  QPointer<CustodyRestoreView> previous = view_;
  restore_container_->layout()->addWidget(view);
  if (auto* box = qobject_cast<QBoxLayout*>(restore_container_->layout())) box->setStretchFactor(view, 1);
  if (previous) {
    // The old screen ignores any completion that still reaches it.
    previous->shutdown();
    // Taken out of the layout and hidden now, because deleteLater frees the old view only once
    // control is back in the event loop.
    restore_container_->layout()->removeWidget(previous);
    previous->hide();
    previous->setParent(nullptr);
    previous->deleteLater();
  }
  // The anchor is the context of these connections, so they end when detach resets it, even if the
  // view lives on.
  QObject::connect(view, &CustodyRestoreView::back_requested, anchor_.get(), [this] {
    if (parts_) parts_->status.open_custody_status();
  });
  QObject::connect(view, &CustodyRestoreView::pairing_retry_requested, anchor_.get(), [this] {
    if (parts_) (void)parts_->pairing.retry_install();
  });
  QObject::connect(view, &CustodyRestoreView::sign_out_requested, anchor_.get(), [this] {
    if (window_) window_->access_gate().sign_out_from_gate();
  });
  // Only a blocking screen has an owner. A settings screen is therefore rebuilt at each opening,
  // and the pairing install notices below pass it by.
  owner_ = entry->blocking ? std::optional<ProtectionOwner>(owner) : std::nullopt;
  view_ = view;
  // release_reconciliation compares this with the account of record to decide whether the screen
  // has to be scrubbed.
  restore_account_ = entry->of_record;
  if (entry->blocking) watch_chooser(entry);

  show_restore_page();
  // The plan accepts only fresh readings: one is asked for as the screen
  // comes up, unless a gate put another page in its place.
  if (window_ && window_->current_page() == restore_index_) window_->key_status_refresh().start_key_status_refresh();
}

// Wraps a screen's completion with the bookkeeping of a restore. On a blocking screen the first
// RESTORED arms verify_, which release_flight runs as an open-path flight; the second answer, with
// verifying set, completes the owner. So done can be called twice: a submit answers RESTORED, then
// the verifying open answers LOCAL_CUSTODY_PRESENT, which is turned into RESTORED before the same
// done hears it.
CustodyRestore::RestoreDone CustodyRestore::outcome_wrapper(std::shared_ptr<Entry> entry, RestoreCompletion done,
                                                            bool submitted, bool verifying) {
  return [this, entry, done = std::move(done), submitted, verifying](RestorationOutcome outcome) {
    // The boundary scrub has replaced or torn down this screen.
    if (!entry_current(*entry)) return;
    const ProtectionOwner owner = entry->owner();
    // Comes before the view check on purpose: a restore submitted from a settings screen counts
    // even if that screen has been replaced, and release_flight still starts the refresh and the
    // sync for it.
    if (!entry->blocking && submitted && outcome.state() == RestorationState::RESTORED) settings_restored_ = owner;
    if (!entry->view || view_ != entry->view) return;
    if (entry->blocking) {
      if (verifying) {
        // Verification ends here whatever it found; otherwise restore_verifying would go on
        // reporting this owner.
        verifying_owner_.reset();
        // After a flight that restored, finding custody already on the device confirms the
        // restore, so this one refusal counts as success.
        const bool held = outcome.state() == RestorationState::RESTORED ||
                          (outcome.state() == RestorationState::REFUSED &&
                           outcome.refusal() == std::optional(RestorationRefusal::LOCAL_CUSTODY_PRESENT));
        if (held) {
          completed_ = owner;
          // release_flight turns this into baseline_queued_ after clearing thread_;
          // reservation_blocks needs both before it lets the one baseline through.
          baseline_ready_ = true;
          parts_->gate.refresh();
          outcome = RestorationOutcome(RestorationState::RESTORED);
        }
      } else if (outcome.state() == RestorationState::RESTORED && !entry->completing) {
        // Completion waits for a second, open-path look at custody once this
        // flight is released; sync holds back meanwhile.
        verifying_owner_ = owner;
        // Only stored, not dispatched: thread_ still names the finished flight, and an open
        // dispatched now would be refused behind a submit or join the waiters of a flight that is
        // ending.
        verify_ = [this, entry, done, submitted] {
          dispatch_custody_restore(entry->of_record, std::nullopt, outcome_wrapper(entry, done, submitted, true));
        };
      }
      // Taken after the verifying branch, so a confirmed restore is recorded as RESTORED and not
      // as the refusal that confirmed it.
      evidence_ = sealing::RestorationEvidence{outcome.state(),
                                               outcome.refusal(),
                                               outcome.attempts_remaining(),
                                               {owner.account, static_cast<std::int64_t>(owner.generation)},
                                               submitted};
    }
    if (done) done(RestoreAnswer(outcome));
  };
}

void CustodyRestore::run_open(const std::shared_ptr<Entry>& entry, RestoreCompletion done) {
  // Joining a submission in the air plans nothing of its own.
  if (!entry->blocking && thread_ && path_ == RestorePath::SUBMIT) {
    open_now(entry, std::move(done));
    return;
  }
  after_fresh_reading([this, entry, done = std::move(done)](bool fresh) {
    if (!fresh) {
      // The refusal goes through the wrapper too, so a screen replaced during the wait does not
      // hear it and a blocking one records it as evidence.
      outcome_wrapper(entry, done, false, false)(restore_dispatch_refusal());
      return;
    }
    open_now(entry, done);
  });
}

void CustodyRestore::open_now(const std::shared_ptr<Entry>& entry, RestoreCompletion done) {
  // Asked again because a submission may have started while run_open was waiting for its reading.
  if (!entry->blocking && thread_ && path_ == RestorePath::SUBMIT) {
    // A screen re-entered during a submission: the device may now hold
    // custody, and this screen restored nothing.
    RestoreCompletion opened = [done = std::move(done)](RestoreAnswer answer) {
      const auto* outcome = std::get_if<RestorationOutcome>(&answer);
      if (outcome != nullptr && outcome->state() == RestorationState::RESTORED) {
        done(RestorationOutcome::refused(RestorationRefusal::LOCAL_CUSTODY_PRESENT));
        return;
      }
      done(std::move(answer));
    };
    // Joins the waiters directly, since dispatch_custody_restore refuses an open while a submit is
    // in the air. deliver then answers it with the submission's outcome.
    waiters_.push_back(outcome_wrapper(entry, std::move(opened), false, false));
    return;
  }
  dispatch_custody_restore(entry->of_record, std::nullopt, outcome_wrapper(entry, std::move(done), false, false));
}

void CustodyRestore::run_submit(const std::shared_ptr<Entry>& entry, security::SecureBytes phrase,
                                RestoreCompletion done) {
  // Words typed slowly can outlast the reading the screen opened on; they
  // wait here, and nowhere else, while a fresh one is read.
  auto words = std::make_shared<std::optional<security::SecureBytes>>(std::move(phrase));
  after_fresh_reading([this, entry, words, done = std::move(done)](bool fresh) {
    // The exchange empties the holder on both paths, so on a refusal the words end with this
    // local. The holder is shared because a std::function needs a copyable callable, and copies of
    // the lambda then refer to the same words.
    std::optional<security::SecureBytes> phrase = std::exchange(*words, std::nullopt);
    if (!fresh || !phrase) {
      outcome_wrapper(entry, done, true, false)(restore_dispatch_refusal());
      return;
    }
    dispatch_custody_restore(entry->of_record, std::move(phrase), outcome_wrapper(entry, done, true, false));
  });
}

// Serves two cases. If this owner's restore is complete, only the baseline is owed: the screen
// hears RESTORED and the baseline starts again. Otherwise the account's key reading is dropped and
// the completion is parked in retry_ until retry_settled sees the new read and takes the open
// path. A second retry is refused while one is parked.
void CustodyRestore::run_retry(const std::shared_ptr<Entry>& entry, RestoreCompletion done) {
  if (retry_ || !entry_current(*entry) || !entry->view || view_ != entry->view) {
    done(restore_dispatch_refusal());
    return;
  }
  if (completed_ == entry->owner()) {
    done(RestorationOutcome(RestorationState::RESTORED));
    // The person's Retry runs now, and a failure of it starts the
    // automatic attempts afresh.
    drop_baseline_retry();
    // Has to come before retry_baseline: reservation_blocks holds the sync back for a completed
    // owner until the baseline is queued.
    reserve_baseline(entry->of_record, entry->generation);
    window_->access_gate().retry_baseline();
    return;
  }
  KeyStatusRefresh& refresh = window_->key_status_refresh();
  // Without this, the open that follows could plan on the same reading the person is retrying
  // from.
  refresh.reader().clear_account(entry->of_record);
  WaitingRetry waiting;
  waiting.account = entry->of_record;
  waiting.generation = entry->generation;
  waiting.view = entry->view;
  waiting.done = std::move(done);
  waiting.entry = entry;
  waiting.remembered_flight = refresh.flight_thread();
  const bool in_air = waiting.remembered_flight != nullptr;
  // Parked before the listener is added and a read is started, because a refresh without a session
  // settles at once and retry_settled must find the retry in place.
  retry_ = std::move(waiting);
  refresh.rearm_key_status_flight();
  retry_->listener = refresh.add_settle_listener([this](const std::string& account) { retry_settled(account); });
  if (!in_air) refresh.start_key_status_refresh();
}

void CustodyRestore::retry_settled(const std::string& account_or_empty) {
  if (!retry_ || !window_) return;
  const auto current = [this] {
    return retry_ && window_->config().cache_owner_id == std::optional<std::string>(retry_->account) &&
           window_->protection_generation() == retry_->generation && retry_->view && view_ == retry_->view;
  };
  bool is_current = current();
  std::shared_ptr<api::ElvarinClient> session;
  if (is_current) {
    // Resolving the session can scrub the account: look again after it.
    session = window_->ensure_client();
    is_current = current();
  }
  // The scrub that resolving the session can cause also resets retry_ and removes its listener, so
  // nothing is left to answer.
  if (!retry_) return;
  KeyStatusRefresh& refresh = window_->key_status_refresh();
  const bool remembered_in_air = retry_->remembered_flight && refresh.flight_thread() == retry_->remembered_flight;
  if (is_current && session) {
    // A settle for another account, or one with a further read pending, is not the awaited one;
    // the retry stays parked and its listener stays registered.
    if (account_or_empty != retry_->account || refresh.pending()) return;
  } else if (remembered_in_air) {
    // The retry is being given up, so its rearm is withdrawn, but only from the flight that was in
    // the air when it was made; a later flight is left alone.
    refresh.disarm_key_status_flight();
  }
  // Moved out and cleared before anyone is answered: the completion may lead to another retry,
  // which run_retry refuses while retry_ is set.
  WaitingRetry waiting = std::move(*retry_);
  retry_.reset();
  refresh.remove_settle_listener(waiting.listener);
  if (is_current) {
    run_open(waiting.entry, std::move(waiting.done));
  } else {
    waiting.done(restore_dispatch_refusal());
  }
}

void CustodyRestore::run_pairing(const std::shared_ptr<Entry>& entry) {
  if (!entry_current(*entry) || !entry->view || view_ != entry->view) return;
  // No switch to pairing while a restore is running or unfinished, or while the device is locked.
  if (entry->view->flight() || entry->view->unfinished_restoration() || window_->device_locked()) return;
  // Remembers which blocking screen led to pairing. From a settings screen it is cleared, so an
  // earlier route does not linger.
  pairing_route_ = entry->blocking ? std::optional(std::make_pair(entry->owner(), entry->view)) : std::nullopt;
  parts_->pairing.open_new_device_pairing();
}

// Pairing is recommended only on a readiness answer for this owner, given
// while the chooser shows, that found the pairing machinery idle.
bool CustodyRestore::pairing_recommended(const std::shared_ptr<Entry>& entry) {
  if (!window_ || !parts_ || blank(entry->of_record) || !entry_current(*entry) || window_->device_locked() ||
      !entry->view || view_ != entry->view) {
    // The answer is dropped, not just ignored, so unlocking the device does not bring it back; the
    // chooser has to be shown again to ask anew.
    entry->readiness.reset();
    return false;
  }
  // The second member is the busy flag: an answer of {owner, false} allows the recommendation,
  // {owner, true} does not.
  return entry->pairing_configured && parts_->gate.restore_gate_for(entry->owner()) && entry->readiness &&
         entry->readiness->first == entry->owner() && !entry->readiness->second;
}

void CustodyRestore::watch_chooser(const std::shared_ptr<Entry>& entry) {
  CustodyRestoreView* view = entry->view;
  if (view == nullptr || view->chooser() == nullptr || !window_ || !window_->stack()) return;
  // The view can outlive this part: every callback first asks whether the
  // part's anchor is still there.
  QPointer<QObject> alive = anchor_.get();
  auto* watch = new ChooserWatch(view, [this, alive, entry](bool shown) {
    if (!alive) return;
    if (shown) {
      chooser_shown(entry);
    } else {
      clear_readiness(entry);
    }
  });
  view->chooser()->installEventFilter(watch);
  // The watch is the context: the connection ends with the view.
  QObject::connect(window_->stack(), &QStackedWidget::currentChanged, watch, [this, alive, entry](int page) {
    if (alive && entry->view && page != restore_index_) clear_readiness(entry);
  });
}

void CustodyRestore::clear_readiness(const std::shared_ptr<Entry>& entry) {
  if (!entry->view || entry->view->closed()) return;
  // Clearing the showing number as well makes an answer still on its way fail the comparison in
  // request_readiness.
  entry->showing.reset();
  entry->readiness.reset();
  entry->view->refresh_chooser();
}

void CustodyRestore::chooser_shown(const std::shared_ptr<Entry>& entry) {
  clear_readiness(entry);
  if (!entry->view || entry->view->closed()) return;
  // Each showing gets its own number. Shown, hidden and shown again gives 1 and then 2, so an
  // answer asked for under 1 no longer matches.
  const std::uint64_t showing = ++entry->showings;
  entry->showing = showing;
  QPointer<QObject> alive = anchor_.get();
  // Asks only once the event loop turns again, after the Show event has been handled. If the
  // chooser is hidden by then, request_readiness finds the showing number gone and asks nothing.
  QTimer::singleShot(0, entry->view.data(), [this, alive, entry, showing] {
    if (alive) request_readiness(entry, showing);
  });
}

void CustodyRestore::request_readiness(const std::shared_ptr<Entry>& entry, std::uint64_t showing) {
  CustodyRestoreView* view = entry->view;
  if (view == nullptr || view->closed() || entry->showing != showing || view->chooser() == nullptr ||
      !view->chooser()->isVisible() || !parts_) {
    return;
  }
  QPointer<QObject> alive = anchor_.get();
  parts_->pairing.readiness(std::nullopt,
                            [this, alive, entry, showing](const elvarin::pairing::PairingReadiness& answer) {
                              // The screen, page, account or lock may have changed while the
                              // answer was on its way, so everything checked before asking is
                              // checked again, and more.
                              if (!alive || !window_) return;
                              CustodyRestoreView* shown = entry->view;
                              if (shown == nullptr || shown->closed() || entry->showing != showing ||
                                  shown->page() != CustodyRestoreView::Page::CHOOSER || view_ != shown ||
                                  !entry_current(*entry) || window_->device_locked()) {
                                return;
                              }
                              entry->readiness = std::make_pair(entry->owner(), answer.busy);
                              // Re-ordering the options must not take the focus from where the
                              // person was in the chooser.
                              QPointer<QWidget> focused = QApplication::focusWidget();
                              // Focus outside the chooser is not this code's to restore.
                              if (focused && !shown->chooser()->isAncestorOf(focused)) focused = nullptr;
                              shown->show_chooser();
                              // Rebuilding the chooser may delete, disable or hide the focused
                              // widget; the QPointer covers the first case and these checks the
                              // other two.
                              if (focused && focused->isEnabled() && focused->isVisible())
                                focused->setFocus(Qt::OtherFocusReason);
                            });
}

// Completes the blocking screen's owner without a restore flight. No release_flight follows to
// turn baseline_ready_ into a queued baseline, so the baseline is queued directly. An owner other
// than the screen's changes nothing.
void CustodyRestore::complete_from_pairing(const ProtectionOwner& owner) {
  if (owner_ != owner || !view_) return;
  completed_ = owner;
  baseline_queued_ = true;
}

// The owner is compared as well, so a notice for an account that has since gone does not paint the
// present screen.
void CustodyRestore::pairing_install_accepted(const ProtectionOwner& owner) {
  if (view_ && owner_ == owner) view_->show_pairing_loading();
}

void CustodyRestore::pairing_install_failed(const ProtectionOwner& owner) {
  if (view_ && owner_ == owner) view_->pairing_install_failed();
}

}  // namespace elvarin::ui
